#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace kelo2 {

// A pattern by which the dialogue checks a boot loader's reply, compiled once
// when it is made. It is matched on a receive window's byte-literal rendering
// (byte_literal) from the rendering's start, ignoring case, with . taking any
// character. A pattern may be matched from several threads at once.
class ReplyPattern {
public:
    // Fails with a RuntimeError that names the pattern when it does not compile.
    explicit ReplyPattern(const std::string& pattern);

    // The text of the first group when the pattern matches (empty when it has
    // no group), nothing otherwise.
    std::optional<std::string> match(std::string_view rendering) const;

private:
    bool _groups_at_end;  // the groups can be taken out of the match's end alone
    std::shared_ptr<const re2::RE2> _re;
};

// The patterns of the dialogue. The first group, where there is one, is the
// part of the reply the dialogue uses. Each is compiled on its first use.
namespace reply_pattern {

const ReplyPattern& tavrin_version();
const ReplyPattern& firmware_updates();
const ReplyPattern& saveenv_done();
// The status word of the last flash report of its kind in the window.
const ReplyPattern& erase_status();
const ReplyPattern& write_status();
const ReplyPattern& read_status();
// The erase size that the flash probe reports, as "64 KiB" (or Bytes, MiB).
const ReplyPattern& erase_size();
// The size in decimal that unzip reports it inflated.
const ReplyPattern& unzipped_size();
// A command's usage, as help NAME or the command without its arguments shows it.
const ReplyPattern& usage_shown();
// The boot loader has no help command.
const ReplyPattern& help_unknown();

// The eight hex digits of the CRC-32 of the RAM from first to last, both
// included: the region is named, so that a reply to another one does not pass.
// Compiled once for each region (of the last few dozen asked for).
ReplyPattern ram_crc32(std::uint32_t first, std::uint32_t last);

}  // namespace reply_pattern

}  // namespace kelo2
