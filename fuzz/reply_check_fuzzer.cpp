// Receive windows of any bytes through the byte-literal rendering and every
// reply check of the dialogue. The rendering must be printable, quoted and
// give the window back when read as a byte literal; no pattern may fail to
// compile or fail on it, and what a check takes out must be part of the
// rendering and of the kind the check asks for.
//
// The same window as a bdinfo reply: the RAM map it gives, and the scratch
// place found in it for the CRC-32 region as an image.
//
// Input: four bytes for the first and last address of the CRC-32 reply's
// region, then the window.

#include "dialogue/byte_literal.hpp"
#include "dialogue/ram_map.hpp"
#include "dialogue/reply_patterns.hpp"
#include "fuzz_input.hpp"

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

namespace {

using kelo2::fuzz::require;

// What a character between a rendering's quotes is.
enum class Kind : unsigned char { bad, itself, escape };

// Indexed by the character, for one kind of quotes: one lookup a character,
// which the sanitizers' instrumentation makes far cheaper than a chain of
// comparisons over a rendering of some 160,000 characters.
struct Kinds {
    Kind of[256];
};

constexpr Kinds kinds_within(char quote) {
    Kinds kinds{};
    for (int c = 0x20; c <= 0x7E; ++c) {
        kinds.of[c] = c == quote ? Kind::bad : c == '\\' ? Kind::escape : Kind::itself;
    }
    return kinds;
}

constexpr Kinds within_single_quotes = kinds_within('\'');
constexpr Kinds within_double_quotes = kinds_within('"');

// The value of a lower-case hex digit, -1 for any other character.
struct HexDigits {
    signed char of[256];
};

constexpr HexDigits hex_digits() {
    HexDigits digits{};
    for (int c = 0; c < 256; ++c) {
        digits.of[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
                       : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                                              : -1;
    }
    return digits;
}

constexpr HexDigits hex_value = hex_digits();

KELO2_FUZZ_CHECK int hex_digit(char c) { return hex_value.of[static_cast<unsigned char>(c)]; }

// The bytes a rendering stands for, read as a byte literal; nothing when it
// is not one in the form the rendering promises.
KELO2_FUZZ_CHECK std::optional<std::string> parse_literal(const std::string& text) {
    if (text.size() < 3 || text[0] != 'b' || (text[1] != '\'' && text[1] != '"') ||
        text.back() != text[1]) {
        return std::nullopt;
    }
    const Kinds& kinds = text[1] == '"' ? within_double_quotes : within_single_quotes;
    const char* in = text.data() + 2;
    const char* const end = text.data() + text.size() - 1;  // the closing quote
    std::string out(text.size(), '\0');
    char* at = out.data();
    while (in < end) {
        const char c = *in++;
        switch (kinds.of[static_cast<unsigned char>(c)]) {
            case Kind::itself:
                *at++ = c;
                continue;
            case Kind::bad:
                return std::nullopt;
            case Kind::escape:
                break;
        }
        if (in == end) {
            return std::nullopt;
        }
        const char e = *in++;
        if (e == '\\' || e == '\'' || e == '"') {
            *at++ = e;
        } else if (e == 't') {
            *at++ = '\t';
        } else if (e == 'n') {
            *at++ = '\n';
        } else if (e == 'r') {
            *at++ = '\r';
        } else if (e == 'x' && end - in >= 2 && hex_digit(in[0]) >= 0 && hex_digit(in[1]) >= 0) {
            *at++ = static_cast<char>(hex_digit(in[0]) * 16 + hex_digit(in[1]));
            in += 2;
        } else {
            return std::nullopt;
        }
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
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
void check(const char* name, const kelo2::ReplyPattern& pattern, const std::string& rendering,
           bool (*fits)(unsigned char) = nullptr) {
    const auto group = pattern.match(rendering);
    if (!group) {
        return;
    }
    if (rendering.find(*group) == std::string::npos) {
        kelo2::fuzz::finding(std::string("group not in the rendering: ") + name);
    }
    if (fits != nullptr && (group->empty() || !all_of(*group, fits))) {
        kelo2::fuzz::finding(std::string("group of the wrong kind: ") + name);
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
    check("tavrin_version", pattern::tavrin_version(), rendering, version_char);
    check("firmware_updates", pattern::firmware_updates(), rendering, decimal);
    check("saveenv_done", pattern::saveenv_done(), rendering);
    check("erase_status", pattern::erase_status(), rendering, letter);
    check("write_status", pattern::write_status(), rendering, letter);
    check("read_status", pattern::read_status(), rendering, letter);
    check("ram_crc32", pattern::ram_crc32(first, last), rendering, hex);
    check("unzipped_size", pattern::unzipped_size(), rendering, decimal);
    check("usage_shown", pattern::usage_shown(), rendering);
    check("help_unknown", pattern::help_unknown(), rendering);

    // The RAM map of a bdinfo reply: every range it gives ends past its start.
    const kelo2::RamMap map = kelo2::parse_bdinfo(window);
    for (const auto* ranges : {&map.banks, &map.reserved}) {
        for (const kelo2::AddressRange& range : *ranges) {
            require(range.start < range.end, "a range of the RAM map ends before it starts");
        }
    }
    // A scratch place, when one is found, lies in a bank and clear of the image.
    const kelo2::AddressRange image{first, std::uint64_t{first} + (last - first)};
    if (const auto scratch = kelo2::find_scratch(map, image, 0x10000)) {
        const kelo2::AddressRange room{*scratch, *scratch + 0x10000};
        require(!room.overlaps(image), "the scratch place overlaps the image");
        bool in_bank = false;
        for (const kelo2::AddressRange& bank : map.banks) {
            in_bank = in_bank || (bank.start <= room.start && room.end <= bank.end);
        }
        require(in_bank, "the scratch place lies outside every bank");
        for (const kelo2::AddressRange& reserved : map.reserved) {
            require(!room.overlaps(reserved), "the scratch place overlaps a reserved region");
        }
    }
    return 0;
}
