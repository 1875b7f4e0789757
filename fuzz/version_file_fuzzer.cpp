// Version files of any content through the reader and the version text. A
// file of well-formed UTF-8 must be read whole with its line ends made LF;
// any other must fail with an OsError; the version text is "unknown" or
// "{logic}-{firmware}" taken from the file.
//
// Input: the file's content.

#include "base/debug.hpp"
#include "cli/main.hpp"
#include "fuzz_input.hpp"
#include "os/text_file.hpp"
#include "support/temp_dir.hpp"

#include <cstdint>
#include <string>

namespace {

using kelo2::fuzz::require;

// Whether text is well-formed UTF-8: shortest forms only, no surrogates,
// nothing past U+10FFFF.
bool well_formed_utf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : c < 0xC0 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (length == 0 || c > 0xF4 || i + length > text.size()) {
            return false;
        }
        std::uint32_t code = length == 1 ? c : c & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        const std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < shortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string lf_line_ends(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out += text[i] == '\r' ? '\n' : text[i];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kelo2::TempDir dir;
    const std::string content(reinterpret_cast<const char*>(data), size);
    const std::string path = dir.write("version.h", content).string();

    std::string text;
    try {
        text = kelo2::read_text_file(path);
    } catch (const kelo2::OsError& error) {
        require(!well_formed_utf8(content),
                "well-formed UTF-8 refused: " + std::string(error.what()));
        return 0;
    }
    require(well_formed_utf8(content), "malformed UTF-8 read without a failure");
    require(text == lf_line_ends(content), "the text read differs from the file's");

    const std::string version = kelo2::version(text);
    if (version != "unknown") {
        // The logic part may itself hold dashes, even begin with one: the
        // separator is a dash after the first character and before the last.
        const auto dash = version.find('-', 1);
        require(dash != std::string::npos && dash + 1 < version.size(),
                "version text without both parts");
        require(version.find('"') == std::string::npos, "version text with a quote");
        require(text.find("#define KELO2_FW_VERSION \"") != std::string::npos &&
                    text.find("#define KELO2_PL_VERSION \"") != std::string::npos,
                "a version without both definitions");
    }
    return 0;
}
