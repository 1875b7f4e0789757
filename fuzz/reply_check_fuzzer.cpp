// Receive windows of any bytes through the byte-literal rendering and every
// reply check of the dialogue. The rendering must be printable, quoted and
// give the window back when read as a byte literal; no pattern may fail to
// compile or fail on it, and what a check takes out must be part of the
// rendering and of the kind the check asks for.
//
// Input: four bytes for the first and last address of the CRC-32 reply's
// region, then the window.

#include "dialogue/byte_literal.hpp"
#include "dialogue/reply_patterns.hpp"
#include "fuzz_input.hpp"

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

namespace {

using kelo2::fuzz::require;

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The bytes a rendering stands for, read as a byte literal; nothing when it
// is not one in the form the rendering promises.
std::optional<std::string> parse_literal(const std::string& text) {
    if (text.size() < 3 || text[0] != 'b' || (text[1] != '\'' && text[1] != '"') ||
        text.back() != text[1]) {
        return std::nullopt;
    }
    const char quote = text[1];
    std::string out;
    for (std::size_t i = 2; i + 1 < text.size(); ++i) {
        const char c = text[i];
        if (c < 0x20 || c > 0x7E || c == quote) {
            return std::nullopt;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const char e = text[++i];
        if (e == '\\' || e == '\'' || e == '"') {
            out += e;
        } else if (e == 't') {
            out += '\t';
        } else if (e == 'n') {
            out += '\n';
        } else if (e == 'r') {
            out += '\r';
        } else if (e == 'x' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

bool all_of(const std::string& text, bool (*fits)(unsigned char)) {
    for (const char c : text) {
        if (!fits(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// What one pattern takes out of a rendering: checked for its kind.
void check(const char* pattern, const std::string& rendering,
           bool (*fits)(unsigned char) = nullptr) {
    const auto group = kelo2::match_reply(pattern, rendering);
    if (!group) {
        return;
    }
    require(rendering.find(*group) != std::string::npos,
            std::string("group not in the rendering: ") + pattern);
    if (fits != nullptr) {
        require(!group->empty() && all_of(*group, fits),
                std::string("group of the wrong kind: ") + pattern);
    }
}

bool version_char(unsigned char c) { return std::isdigit(c) || c == '-' || c == '_' || c == '.'; }
bool decimal(unsigned char c) { return std::isdigit(c) != 0; }
bool letter(unsigned char c) { return std::isalpha(c) != 0; }
bool hex(unsigned char c) { return std::isxdigit(c) != 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelo2::fuzz::FuzzInput input(data, size);
    const std::uint32_t first = input.word();
    const std::uint32_t last = first + input.word();
    const std::string window = input.rest();

    const std::string rendering = kelo2::byte_literal(window);
    require(rendering.size() <= 4 * window.size() + 3, "rendering too long");
    const auto parsed = parse_literal(rendering);
    require(parsed.has_value(), "rendering is no printable byte literal");
    require(*parsed == window, "rendering does not give the window back");

    namespace pattern = kelo2::reply_pattern;
    check(pattern::tavrin_version, rendering, version_char);
    check(pattern::firmware_updates, rendering, decimal);
    check(pattern::saveenv_done, rendering);
    check(pattern::erase_status, rendering, letter);
    check(pattern::write_status, rendering, letter);
    check(pattern::read_status, rendering, letter);
    const std::string crc = pattern::ram_crc32(first, last);
    check(crc.c_str(), rendering, hex);
    return 0;
}
