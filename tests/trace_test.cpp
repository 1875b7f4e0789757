/*
 * Raises failures and compares the text full_stack() gives inside the handler, or outside one,
 * with the calls and source lines expected. The text quotes source lines of these tests, so the
 * helpers and the statements calling full_stack() or level_one() are themselves test data:
 * changing their wording means changing the expected strings too. Line numbers are not compared,
 * so code may move.
 */
#include "base/debug.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelo2 {

namespace {

// Three calls between the test and the raising statement. The parameter keeps
// the compiler from treating them as one constant expression.
void level_three(int depth) {
    // Called through level_one(0), depth has grown to 2 here, so the throw is reached.
    if (depth > 0)
        throw RuntimeError("three calls deep");
}

// Kept on one line because the trace quotes the source line of the call, and the test compares
// that line in full.
void level_two(int depth) { level_three(depth + 1); }

void level_one(int depth) { level_two(depth + 1); }

// getline drops the line ends and gives no empty last element for a final newline, so the caller
// checks that newline on the text itself.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(FullStack, ListsTheCallsOfTheFailureOutermostFirstWithTheirSourceLines) {
    std::string trace;
    try {
        level_one(0);
    } catch (const Failure&) {
        trace = full_stack();
    }
    const std::vector<std::string> lines = lines_of(trace);
    // An assertion that stops the test, since the code below steps back seven and eight lines from
    // the end and would leave the vector if there were fewer.
    ASSERT_GE(lines.size(), 8u) << trace;
    EXPECT_EQ(lines.front(), "Traceback (most recent call last):");
    EXPECT_TRUE(trace.ends_with("\n"));

    // The last seven lines: the three calls with their source lines, then the kind.
    const std::vector<std::string> tail(lines.end() - 7, lines.end());
    EXPECT_EQ(tail[0].substr(0, tail[0].find(", line ")), "  File \"tests/trace_test.cpp\"")
        << trace;
    EXPECT_TRUE(tail[0].ends_with(", in kelo2::(anonymous namespace)::level_one(int)")) << trace;
    EXPECT_EQ(tail[1], "    void level_one(int depth) { level_two(depth + 1); }");
    EXPECT_TRUE(tail[2].ends_with(", in kelo2::(anonymous namespace)::level_two(int)")) << trace;
    EXPECT_EQ(tail[3], "    void level_two(int depth) { level_three(depth + 1); }");
    EXPECT_TRUE(tail[4].ends_with(", in kelo2::(anonymous namespace)::level_three(int)")) << trace;
    EXPECT_EQ(tail[5], "    throw RuntimeError(\"three calls deep\");");
    EXPECT_EQ(tail[6], "RuntimeError: three calls deep");

    // Above them, the test's own call, at the line of the call.
    EXPECT_EQ(lines[lines.size() - 8], "    level_one(0);") << trace;
}

// The last line is the kind, a colon and the message, or the kind alone when the message is empty.
// OsError is shown as OSError, and a standard exception keeps its std:: prefix.
TEST(FullStack, NamesEachKindOfFailure) {
    struct Case {
        void (*raise)();
        std::string last_line;
    };
    const std::vector<Case> cases = {
        {[] { throw ValueError("bad image set"); }, "ValueError: bad image set"},
        {[] { throw OsError("[Errno 2] No such file or directory: 'x'"); },
         "OSError: [Errno 2] No such file or directory: 'x'"},
        {[] { throw RuntimeError(""); }, "RuntimeError"},
        {[] { throw std::out_of_range("index 3"); }, "std::out_of_range: index 3"},
    };
    for (const Case& c : cases) {
        std::string trace;
        try {
            c.raise();
        } catch (...) {
            // Called while the exception is still being handled. The handler takes any type, as
            // std::out_of_range is no Failure.
            trace = full_stack();
        }
        // The leading newline ties the match to a whole line, so a longer kind that merely ends in
        // the expected text does not pass.
        EXPECT_TRUE(trace.ends_with("\n" + c.last_line + "\n")) << trace;
    }
}

// With no exception in flight there is no closing kind line: the text ends at the source line that
// called full_stack(), whose own frame is left out.
TEST(FullStack, WithoutAFailureListsOnlyTheCurrentCalls) {
    const std::string trace = full_stack();
    EXPECT_TRUE(trace.starts_with("Traceback (most recent call last):\n"));
    EXPECT_NE(trace.find("WithoutAFailureListsOnlyTheCurrentCalls"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(", in full_stack"), std::string::npos) << trace;
    EXPECT_TRUE(trace.ends_with("    const std::string trace = full_stack();\n")) << trace;
}

}  // namespace

}  // namespace kelo2
