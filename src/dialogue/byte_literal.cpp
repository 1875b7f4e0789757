#include "dialogue/byte_literal.hpp"

#include "base/debug.hpp"

#include <re2/re2.h>

namespace kelo2 {

std::string byte_literal(std::string_view bytes) {
    const bool has_single = bytes.find('\'') != std::string_view::npos;
    const bool has_double = bytes.find('"') != std::string_view::npos;
    const char quote = (has_single && !has_double) ? '"' : '\'';

    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() + 3);
    out += 'b';
    out += quote;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == static_cast<unsigned char>(quote)) {
            out += '\\';
            out += ch;
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c >= 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
    out += quote;
    return out;
}

std::optional<std::string> match_reply(const std::string& pattern, std::string_view rendering) {
    RE2::Options options;
    options.set_case_sensitive(false);
    options.set_dot_nl(true);
    options.set_log_errors(false);
    const RE2 re(pattern, options);
    if (!re.ok()) {
        throw RuntimeError("Bad reply pattern " + pattern + ": " + re.error());
    }
    re2::StringPiece groups[2];
    const int count = re.NumberOfCapturingGroups() > 0 ? 2 : 1;
    if (!re.Match(re2::StringPiece(rendering.data(), rendering.size()), 0, rendering.size(),
                  RE2::ANCHOR_START, groups, count)) {
        return std::nullopt;
    }
    return count == 2 ? std::string(groups[1].data(), groups[1].size()) : std::string();
}

}  // namespace kelo2
