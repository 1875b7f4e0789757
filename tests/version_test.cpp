/*
 * Pins down how version() picks two quoted definitions out of a text and joins them as the PL
 * value, a dash and the FW value. The tests pass the contents directly as strings, so no file is
 * involved. The outcome is either both values or "unknown", even for an empty text.
 */
#include "cli/main.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelo2 {

namespace {

struct Case {
    std::string contents;
    std::string expected;
};

TEST(Version, ReadsBothDefinitionsWhereverTheyStand) {
    // The text is searched as it stands, without regard to C syntax: a definition inside a comment
    // counts, so 9.9 wins over the later 2.1.
    const std::vector<Case> cases = {
        {"#define KELO2_FW_VERSION \"2.1\"\n#define KELO2_PL_VERSION \"7\"\n", "7-2.1"},
        {"#define KELO2_PL_VERSION \"7\"\n#define KELO2_FW_VERSION \"2.1\"\n", "7-2.1"},
        {"#define KELO2_FW_VERSION \"2.1\" #define KELO2_PL_VERSION \"7\"", "7-2.1"},
        {"/* #define KELO2_FW_VERSION \"9.9\" */\n#define KELO2_FW_VERSION \"2.1\"\n"
         "#define KELO2_PL_VERSION \"7\"\n",
         "7-9.9"},
        {"#define KELO2_FW_VERSION \"2.1 beta 3\"\n#define KELO2_PL_VERSION \"7\"\n",
         "7-2.1 beta 3"},
        {"#define KELO2_FW_VERSION \"2.1\"\r\n#define KELO2_PL_VERSION \"7\"\r\n", "7-2.1"},
    };
    for (const Case& c : cases) EXPECT_EQ(version(c.contents), c.expected) << c.contents;
}

TEST(Version, FirstDefinitionWithAValueCounts) {
    // An empty value is passed over and the search goes on, giving 2.0; with no later definition
    // the result is "unknown".
    const std::vector<Case> cases = {
        {"#define KELO2_FW_VERSION \"1.0\"\n#define KELO2_FW_VERSION \"2.0\"\n"
         "#define KELO2_PL_VERSION \"5\"\n#define KELO2_PL_VERSION \"6\"\n",
         "5-1.0"},
        {"#define KELO2_FW_VERSION \"\"\n#define KELO2_FW_VERSION \"2.0\"\n#define "
         "KELO2_PL_VERSION \"7\"\n",
         "7-2.0"},
        {"#define KELO2_FW_VERSION \"2.1\"\n#define KELO2_PL_VERSION \"\"\n", "unknown"},
    };
    for (const Case& c : cases) EXPECT_EQ(version(c.contents), c.expected) << c.contents;
}

TEST(Version, IsUnknownWithoutBothExactDefinitions) {
    // A valid definition, so that "unknown" can only come from the firmware line.
    const std::string plogic = "#define KELO2_PL_VERSION \"7\"\n";
    const std::vector<std::string> firmware_lines = {
        "",
        "#define  KELO2_FW_VERSION \"2.1\"\n",
        "#define KELO2_FW_VERSION  \"2.1\"\n",
        "#define\tKELO2_FW_VERSION \"2.1\"\n",
        "#define KELO2_FW_VERSION\t\"2.1\"\n",
        "#define kelo2_fw_version \"2.1\"\n",
        "#DEFINE KELO2_FW_VERSION \"2.1\"\n",
        "#define KELO2_FW_VERSION 2.1\n",
        "#define KELO2_FW_VERSION '2.1'\n",
        "#define KELO2_FW_VERSION_MAJOR \"2\"\n",
    };
    for (const std::string& line : firmware_lines) {
        EXPECT_EQ(version(line + plogic), "unknown") << line;
        // A later exact definition is still found.
        EXPECT_EQ(version(line + plogic + "#define KELO2_FW_VERSION \"3\"\n"), "7-3") << line;
    }
    EXPECT_EQ(version("#define KELO2_FW_VERSION \"2.1\"\n"), "unknown");
    EXPECT_EQ(version(""), "unknown");
}

TEST(Version, ValueWithoutClosingQuoteRunsToTheNextQuote) {
    // The FW value ends at the quote that opens "7" and so swallows the PL definition, yet PL is
    // still found: each search covers the whole text.
    EXPECT_EQ(version("#define KELO2_FW_VERSION \"2.1\n#define KELO2_PL_VERSION \"7\"\n"),
              "7-2.1\n#define KELO2_PL_VERSION ");
    EXPECT_EQ(version("#define KELO2_PL_VERSION \"7\n\"\n#define KELO2_FW_VERSION \"2.1\"\n"),
              "7\n-2.1");
}

}  // namespace

}  // namespace kelo2
