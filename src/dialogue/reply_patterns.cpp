#include "dialogue/reply_patterns.hpp"

#include "base/debug.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace kelo2 {

namespace {

// How much of a match's end is searched first for its groups; twice as much
// each time after.
constexpr std::size_t first_tail = 256;

// Whether the groups of a match can be found on the match's end alone: the
// pattern is a greedy "^.*" before a rest that has no alternative, anchor or
// word boundary. Such a pattern matches where the rest last matches, and
// there the rest matches the text cut at the match's end as it matches the
// whole: so the pattern matched on a piece of that text that reaches back to
// that place gives the same groups, and on a shorter piece it does not match.
bool groups_at_the_end(const std::string& pattern) {
    if (pattern.rfind("^.*", 0) != 0 || pattern.compare(3, 1, "?") == 0) {
        return false;
    }
    const std::string rest = pattern.substr(3);
    for (const char* anchor : {"^", "$", "|", "\\A", "\\z", "\\b", "\\B"}) {
        if (rest.find(anchor) != std::string::npos) {
            return false;
        }
    }
    return true;
}

// Whether text is all ASCII, as a byte-literal rendering is. On other text a
// piece may begin inside a UTF-8 sequence, where "." does not go as it goes
// on the whole text; the groups are then taken out of the whole.
bool is_ascii(std::string_view text) {
    constexpr std::uint64_t high_bits = 0x8080808080808080U;
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        if ((word & high_bits) != 0) {
            return false;
        }
    }
    for (; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0x80U) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

ReplyPattern::ReplyPattern(const std::string& pattern)
    : _groups_at_end(groups_at_the_end(pattern)) {
    RE2::Options options;
    options.set_case_sensitive(false);
    options.set_dot_nl(true);
    options.set_log_errors(false);
    auto re = std::make_shared<const RE2>(pattern, options);
    if (!re->ok()) {
        throw RuntimeError("Bad reply pattern " + pattern + ": " + re->error());
    }
    _re = std::move(re);
}

// RE2 finds where a match ends fast, but takes out a group with an engine
// that is slow on a long text (some 30 ms on a whole window's rendering):
// where it can, that engine gets only the end of the match, as much as it
// takes to give the groups.
std::optional<std::string> ReplyPattern::match(std::string_view rendering) const {
    const re2::StringPiece text(rendering.data(), rendering.size());
    re2::StringPiece groups[2];
    const bool has_group = _re->NumberOfCapturingGroups() > 0;
    if (has_group && _groups_at_end) {
        if (!_re->Match(text, 0, text.size(), RE2::ANCHOR_START, groups, 1)) {
            return std::nullopt;
        }
        const std::size_t end = groups[0].size();
        const bool pieces = is_ascii(rendering.substr(0, end));
        for (std::size_t tail = first_tail; pieces && tail < end; tail *= 2) {
            const re2::StringPiece piece(text.data() + (end - tail), tail);
            if (_re->Match(piece, 0, piece.size(), RE2::ANCHOR_START, groups, 2)) {
                return std::string(groups[1].data(), groups[1].size());
            }
        }
    }
    const int count = has_group ? 2 : 1;
    if (!_re->Match(text, 0, text.size(), RE2::ANCHOR_START, groups, count)) {
        return std::nullopt;
    }
    return has_group ? std::string(groups[1].data(), groups[1].size()) : std::string();
}

namespace reply_pattern {

// Each constant pattern is compiled once, by the first thread that needs it;
// a compiled RE2 is safe to match from several threads.
const ReplyPattern& tavrin_version() {
    static const ReplyPattern pattern("^.*tavrin_ver=([-_0-9.]+)");
    return pattern;
}

const ReplyPattern& firmware_updates() {
    static const ReplyPattern pattern("^.*firmware_updates=([0-9]+)");
    return pattern;
}

const ReplyPattern& saveenv_done() {
    static const ReplyPattern pattern("^.*Writing to SPI flash[.][.][.]done");
    return pattern;
}

const ReplyPattern& erase_status() {
    static const ReplyPattern pattern("^.*SF: [0-9]+ bytes @ 0x[0-9A-Z]+ Erased: ([A-Z]+)");
    return pattern;
}

const ReplyPattern& write_status() {
    static const ReplyPattern pattern("^.*SF: [0-9]+ bytes @ 0x[0-9A-Z]+ Written: ([A-Z]+)");
    return pattern;
}

const ReplyPattern& read_status() {
    static const ReplyPattern pattern("^.*SF: [0-9]+ bytes @ 0x[0-9A-Z]+ Read: ([A-Z]+)");
    return pattern;
}

const ReplyPattern& erase_size() {
    static const ReplyPattern pattern("^.*SF: Detected .* erase size ([0-9]+ (?:Bytes|KiB|MiB))");
    return pattern;
}

const ReplyPattern& unzipped_size() {
    static const ReplyPattern pattern("^.*Uncompressed size: ([0-9]+) = 0x[0-9A-F]+");
    return pattern;
}

const ReplyPattern& usage_shown() {
    static const ReplyPattern pattern("^.*Usage:");
    return pattern;
}

const ReplyPattern& help_unknown() {
    static const ReplyPattern pattern("^.*Unknown command 'help'");
    return pattern;
}

// The regions of a release's images recur, for every instrument of a
// station: their patterns are kept, up to a bound, each compiled once.
ReplyPattern ram_crc32(std::uint32_t first, std::uint32_t last) {
    static constexpr std::size_t most_kept = 64;
    static std::mutex guard;
    static std::map<std::pair<std::uint32_t, std::uint32_t>, ReplyPattern> kept;
    const std::lock_guard lock(guard);
    const auto region = std::make_pair(first, last);
    if (const auto it = kept.find(region); it != kept.end()) {
        return it->second;
    }
    if (kept.size() >= most_kept) {
        kept.clear();
    }
    ReplyPattern pattern(
        fmt::format("^.*crc32 for {:08x} [.][.][.] {:08x} ==> ([0-9a-f]{{8}})", first, last));
    kept.emplace(region, pattern);
    return pattern;
}

}  // namespace reply_pattern

}  // namespace kelo2
