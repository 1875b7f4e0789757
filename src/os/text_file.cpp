/*
 * Reads a whole file into memory as bytes, checks that they are UTF-8 and only then rewrites the
 * line ends. The order matters: turning CR LF into LF shortens the text, so an offset found
 * afterwards would no longer match the file.
 */
#include "os/text_file.hpp"

#include "base/debug.hpp"
#include "base/path_text.hpp"
#include "os/open_file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

namespace kelo2 {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Offset of the first byte that does not belong to a well-formed UTF-8
// sequence (no overlong forms, surrogates or code points past U+10FFFF).
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        std::size_t length = 0;
        // Only the second byte's range depends on the lead: E0 and F0 raise the lower bound
        // against overlong forms, ED lowers the upper one against surrogates, and F4 lowers it to
        // stay within U+10FFFF. So ED A0 80 is refused, at the offset of ED.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        } else {
            return at;
        }
        // A sequence cut off by the end of the text is reported at its lead byte, before the loop
        // below could read past the end.
        if (at + length > bytes.size())
            return at;
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(bytes[at + i]);
            const unsigned char min = i == 1 ? low : 0x80;
            const unsigned char max = i == 1 ? high : 0xBF;
            if (next < min || next > max)
                return at;
        }
        at += length;
    }
    return std::nullopt;
}

std::string with_lf_line_ends(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            result += text[i];
        } else {
            // A CR always gives one LF and swallows an LF right after it: CR LF CR becomes two
            // line ends, not three.
            result += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        }
    }
    return result;
}

}  // namespace

std::string read_text_file(const std::filesystem::path& path) {
    errno = 0;
    const std::unique_ptr<std::FILE, FileCloser> file(open_for_reading(path));
    if (!file)
        throw OsError(file_error(errno != 0 ? errno : ENOENT, path));

    std::string bytes;
    char buffer[8192];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        bytes.append(buffer, count);
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    if (std::ferror(file.get()))
        throw OsError(file_error(errno != 0 ? errno : EIO, path));

    if (const auto bad = first_invalid_utf8(bytes)) {
        throw OsError(fmt::format("Cannot decode '{}' as UTF-8: invalid byte 0x{:02X} at offset {}",
                                  path_text(path), static_cast<unsigned char>(bytes[*bad]), *bad));
    }
    return with_lf_line_ends(bytes);
}

}  // namespace kelo2
