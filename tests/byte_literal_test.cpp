#include "base/debug.hpp"
#include "dialogue/byte_literal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kelo2 {

namespace {

using namespace std::string_literals;

// --- Rendering ----------------------------------------------------------------

TEST(ByteLiteral, RendersEachKindOfByte) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"(b'')"},
        {"\x4F\x4B\x0D\x0A", R"(b'OK\r\n')"},
        {"\x69\x74\x27\x73", R"(b"it's")"},
        {"\x27\x22", R"(b'\'"')"},
        {"\x5C\x09\x00\x7F\xFF"s, R"(b'\\\t\x00\x7f\xff')"},
        {"printenv tavrin_ver\r\ntavrin_ver=1.4.2\r\n",
         R"(b'printenv tavrin_ver\r\ntavrin_ver=1.4.2\r\n')"},
        // Only a double quote: single quotes around it, no escape.
        {"say \"hi\"", R"(b'say "hi"')"},
        // Single quotes only: double quotes around them, escape neither.
        {"'a' 'b'", R"(b"'a' 'b'")"},
        // Both: single quotes around, only the single quotes escaped.
        {"'\"'", R"(b'\'"\'')"},
        // A backslash inside double quotes stays doubled.
        {"'\\", R"(b"'\\")"},
        // The edges of the printable range and the other control bytes.
        {"\x1F\x20\x7E\x7F\x80\x0B\x0C\x1B", R"(b'\x1f ~\x7f\x80\x0b\x0c\x1b')"},
        {"\x06\x15\x18\x43", R"(b'\x06\x15\x18C')"},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(byte_literal(bytes), expected);
    }
}

TEST(ByteLiteral, IsOneLineOfPrintableAsciiForEveryByte) {
    for (int c = 0; c < 256; ++c) {
        const std::string rendering = byte_literal(std::string(3, static_cast<char>(c)));
        for (const char r : rendering) {
            const auto u = static_cast<unsigned char>(r);
            EXPECT_TRUE(u >= 0x20 && u <= 0x7E) << "byte " << c << " renders as " << rendering;
        }
    }
}

// --- Reply check ----------------------------------------------------------------

const std::string tavrin_window = "printenv tavrin_ver\r\ntavrin_ver=1.4.2\r\n";

TEST(ReplyCheck, MatchesFromTheStartIgnoringCaseAndGivesTheGroup) {
    struct Case {
        std::string pattern;
        std::string window;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"^.*tavrin_ver=([-_0-9.]+)", tavrin_window, "1.4.2"},
        {"^.*TAVRIN_VER=([-_0-9.]+)", tavrin_window, "1.4.2"},
        {"^.*tavrin_ver=([-_0-9.]+)", "TAVRIN_VER=1.4.2-3_1\r\n=> ", "1.4.2-3_1"},
        // The greedy start finds the last place where the rest matches.
        {"^.*tavrin_ver=([-_0-9.]+)", "tavrin_ver=1.0\r\ntavrin_ver=2.0\r\n", "2.0"},
        // Anchored at the start of the rendering, which begins with b and a quote.
        {"OK", "OK\r\n", std::nullopt},
        {"b'OK", "ok\r\n", ""},
        {"^.*Erased: OK", "SF: 1114112 bytes @ 0xc00000 Erased: OK\r\n=> ", ""},
        {"^.*Erased: OK", "SF: 1114112 bytes @ 0xc00000 Erased: ERROR -22\r\n=> ", std::nullopt},
        // The line ends are escapes: a value stops before them.
        {"^.*firmware_updates=([0-9]+)", "firmware_updates=7\r\n", "7"},
        {"^.*tavrin_ver=([-_0-9.]+)", "## Error: \"tavrin_ver\" not defined\r\n", std::nullopt},
        {"^.*tavrin_ver=([-_0-9.]+)", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(match_reply(c.pattern, byte_literal(c.window)), c.expected)
            << c.pattern << " on " << byte_literal(c.window);
    }
}

TEST(ReplyCheck, ABadPatternIsAFailure) {
    EXPECT_THROW(match_reply("^.*(unclosed", "b''"), RuntimeError);
}

// A whole window of any content renders to some 40,000 characters; the check
// must come through it, whatever the bytes.
TEST(ReplyCheck, CopesWithTheLargestWindowOfAnyBytes) {
    const std::vector<std::string> patterns = {
        "^.*tavrin_ver=([-_0-9.]+)",
        "^.*(.*)=(.*)\\\\r\\\\n",
        "^(.*)*$",
    };
    std::vector<std::string> windows;
    for (int c = 0; c < 256; ++c) {
        windows.emplace_back(9999, static_cast<char>(c));
    }
    std::mt19937 random(7);
    std::string noise(9999, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random() & 0xFF);
    }
    windows.push_back(noise);
    std::string ending = std::string(9999 - 17, 'x') + "tavrin_ver=9.9.9\n";
    windows.push_back(ending);

    for (const auto& window : windows) {
        const std::string rendering = byte_literal(window);
        for (const auto& pattern : patterns) {
            match_reply(pattern, rendering);
        }
    }
    EXPECT_EQ(match_reply(patterns[0], byte_literal(ending)), "9.9.9");
}

}  // namespace

}  // namespace kelo2
