#include "base/debug.hpp"
#include "dialogue/byte_literal.hpp"
#include "dialogue/reply_patterns.hpp"
#include "support/expect_throw_msg.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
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

// The rendering of one byte between the given quotes, escape by escape.
std::string rendered_byte(unsigned char c, char quote) {
    static constexpr char hex[] = "0123456789abcdef";
    if (c == '\\' || c == static_cast<unsigned char>(quote)) {
        return std::string{'\\', static_cast<char>(c)};
    }
    if (c == '\t')
        return "\\t";
    if (c == '\n')
        return "\\n";
    if (c == '\r')
        return "\\r";
    if (c < 0x20 || c >= 0x7F) {
        return std::string{'\\', 'x', hex[c >> 4], hex[c & 0xF]};
    }
    return std::string(1, static_cast<char>(c));
}

// Every byte, between single quotes and between double ones (a window with a
// single quote and no double one), at the start, inside and at the end.
TEST(ByteLiteral, RendersEveryByteBetweenEitherQuote) {
    for (int c = 0; c < 256; ++c) {
        const auto u = static_cast<unsigned char>(c);
        const char ch = static_cast<char>(c);
        if (ch != '\'' && ch != '"') {
            const std::string r = rendered_byte(u, '\'');
            EXPECT_EQ(byte_literal(std::string{ch, 'a', ch}), "b'" + r + "a" + r + "'");
        }
        if (ch != '"') {
            const std::string r = rendered_byte(u, '"');
            EXPECT_EQ(byte_literal(std::string{ch, '\'', ch}), "b\"" + r + "'" + r + "\"");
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
        EXPECT_EQ(ReplyPattern(c.pattern).match(byte_literal(c.window)), c.expected)
            << c.pattern << " on " << byte_literal(c.window);
    }
}

TEST(ReplyCheck, ABadPatternIsAFailureThatNamesIt) {
    EXPECT_THROW_MSG_THAT(ReplyPattern("^.*(unclosed"), RuntimeError,
                          testing::StartsWith("Bad reply pattern ^.*(unclosed: "));
}

// A pattern is compiled once and matched many times: each match stands on
// its own, whatever was matched before.
TEST(ReplyCheck, APatternMatchedAgainGivesWhatAFreshOneGives) {
    const std::vector<std::string> windows = {
        "SF: 4096 bytes @ 0x0 Erased: OK\r\n=> ",
        "SF: 4096 bytes @ 0x0 Erased: ERROR\r\n=> ",
        "",
        "sf erase\r\nSF: 4096 bytes @ 0x0 erased: error\r\nSF: 8192 bytes @ 0x1000 Erased: OK\r\n",
        std::string(9999, 'x') + "SF: 1 bytes @ 0xFF Erased: FAIL",
        "Erased: OK",
    };
    const ReplyPattern& erase = reply_pattern::erase_status();
    const std::string text = "^.*SF: [0-9]+ bytes @ 0x[0-9A-Z]+ Erased: ([A-Z]+)";
    for (int round = 0; round < 2; ++round) {
        for (const auto& window : windows) {
            const std::string rendering = byte_literal(window);
            EXPECT_EQ(erase.match(rendering), ReplyPattern(text).match(rendering)) << rendering;
        }
    }
}

// The group of a long match is taken out of the match's end: it must be the
// group the whole match gives, however far back the last place of the rest
// lies. "^(?:.*)" is the same pattern, whose groups come from the whole.
TEST(ReplyCheck, TheGroupOfALongMatchIsTheGroupOfTheWhole) {
    const std::string noise = byte_literal(std::string(3000, '\xff'));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"firmware_updates=([0-9]+)", "firmware_updates=1\r\n" + std::string(5000, '9')},
        {"firmware_updates=([0-9]+)",
         "firmware_updates=1\r\nfirmware_updates=" + std::string(5000, '7') + "\r\n=> "},
        {"firmware_updates=([0-9]+)", "firmware_updates=" + std::string(300, '3') + "x" + noise},
        {"tavrin_ver=([-_0-9.]+)", noise + "tavrin_ver=" + std::string(1000, '.') + "1"},
        {"tavrin_ver=([-_0-9.]+)", "tavrin_ver=2.0" + noise + "tavrin_ver=1.0-" + noise},
        {"SF: [0-9]+ bytes @ 0x[0-9A-Z]+ Erased: ([A-Z]+)",
         "SF: 1 bytes @ 0x0 Erased: OK\r\n" + noise + "SF: " + std::string(700, '1') +
             " bytes @ 0x" + std::string(700, 'F') + " Erased: " + std::string(600, 'E')},
        {"SF: [0-9]+ bytes @ 0x[0-9A-Z]+ Erased: ([A-Z]+)", "Erased: OK" + noise},
        // Not a rendering: bytes above ASCII, which "." takes as UTF-8.
        {"tavrin_ver=([0-9.]+)", "tavrin_ver=1\xc3" + std::string(400, '\xa9') + "tavrin_ver=2"},
    };
    for (const auto& [rest, text] : cases) {
        for (const std::string& rendering : {byte_literal(text), text}) {
            EXPECT_EQ(ReplyPattern("^.*" + rest).match(rendering),
                      ReplyPattern("^(?:.*)" + rest).match(rendering))
                << rest << " on " << rendering.substr(0, 200);
        }
    }
}

// The dialogue's patterns, each on a reply of its own and on the others'.
TEST(ReplyCheck, EachOfTheDialoguesPatternsTakesItsOwnReply) {
    const std::vector<std::pair<const ReplyPattern*, std::string>> patterns = {
        {&reply_pattern::tavrin_version(), "TAVRIN_VER=1.4.2\r\n=> "},
        {&reply_pattern::firmware_updates(), "firmware_updates=12\r\n=> "},
        {&reply_pattern::saveenv_done(), "Writing to SPI flash...DONE\r\nOK\r\n=> "},
        {&reply_pattern::erase_status(), "SF: 4096 bytes @ 0xc00000 Erased: ok\r\n=> "},
        {&reply_pattern::write_status(), "SF: 4096 bytes @ 0xc00000 Written: OK\r\n=> "},
        {&reply_pattern::read_status(), "SF: 4096 bytes @ 0xc00000 Read: ERROR\r\n=> "},
    };
    const std::vector<std::optional<std::string>> groups = {"1.4.2", "12", "", "ok", "OK", "ERROR"};
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        for (std::size_t w = 0; w < patterns.size(); ++w) {
            EXPECT_EQ(patterns[p].first->match(byte_literal(patterns[w].second)),
                      p == w ? groups[p] : std::nullopt)
                << p << " on " << patterns[w].second;
        }
    }
}

// The CRC-32 reply passes only the pattern of its own region.
TEST(ReplyCheck, TheCrcPatternTakesOnlyTheReplyOfItsRegion) {
    const std::string window = "crc32 for 10000000 ... 100003ff ==> 1A2B3C4D\r\n=> ";
    EXPECT_EQ(reply_pattern::ram_crc32(0x10000000, 0x100003ff).match(byte_literal(window)),
              "1A2B3C4D");
    EXPECT_EQ(reply_pattern::ram_crc32(0x10000000, 0x100007ff).match(byte_literal(window)),
              std::nullopt);
    EXPECT_EQ(reply_pattern::ram_crc32(0x00000000, 0x100003ff).match(byte_literal(window)),
              std::nullopt);
}

// The patterns of the regions are kept, a few dozen at most: asked for again,
// before and after more regions than are kept, each still takes the reply of
// its own region only.
TEST(ReplyCheck, EachRegionsCrcPatternStaysItsOwn) {
    const auto reply = [](std::uint32_t first) {
        return byte_literal(
            fmt::format("crc32 for {:08x} ... {:08x} ==> 0badf00d\r\n=> ", first, first + 0xff));
    };
    for (int round = 0; round < 3; ++round) {
        for (std::uint32_t first = 0; first < 200 * 0x100; first += 0x100) {
            const ReplyPattern pattern = reply_pattern::ram_crc32(first, first + 0xff);
            ASSERT_EQ(pattern.match(reply(first)), "0badf00d") << round << " " << first;
            ASSERT_EQ(pattern.match(reply(first + 0x100)), std::nullopt) << round << " " << first;
        }
    }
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
            ReplyPattern(pattern).match(rendering);
        }
    }
    EXPECT_EQ(ReplyPattern(patterns[0]).match(byte_literal(ending)), "9.9.9");
}

}  // namespace

}  // namespace kelo2
