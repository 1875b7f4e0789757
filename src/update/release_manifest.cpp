#include "update/release_manifest.hpp"

#include "base/debug.hpp"
#include "dialogue/byte_literal.hpp"
#include "os/image_file.hpp"
#include "os/sha256.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <system_error>
#include <utility>

namespace kelo2 {

namespace {

constexpr const char* what_to_do = "copy or download the release again";

// One line of the manifest: a file of the release and its digest in
// lower-case hex.
struct Listed {
    std::string file;
    std::string digest;
};

// The lines of the manifest's bytes: LF ends a line, a CR before it is
// dropped (a manifest that passed through Windows), empty lines are skipped.
// Each line keeps its number.
std::vector<std::pair<std::size_t, std::string>> lines_of(const std::string& bytes) {
    std::vector<std::pair<std::size_t, std::string>> lines;
    std::size_t number = 0;
    for (std::size_t begin = 0; begin < bytes.size();) {
        const std::size_t end = std::min(bytes.find('\n', begin), bytes.size());
        std::string line = bytes.substr(begin, end - begin);
        ++number;
        begin = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.emplace_back(number, std::move(line));
    }
    return lines;
}

// A line as sha256sum writes it ("DIGEST  FILE", or "DIGEST *FILE" for its
// binary mode) or as its --tag option does ("SHA256 (FILE) = DIGEST").
Listed parse_line(std::size_t number, const std::string& line) {
    static const RE2 plain(R"re(([0-9a-fA-F]{64}) [ *](.+))re");
    static const RE2 tagged(R"re(SHA256 \((.+)\) = ([0-9a-fA-F]{64}))re");
    Listed listed;
    if (!RE2::FullMatch(line, plain, &listed.digest, &listed.file) &&
        !RE2::FullMatch(line, tagged, &listed.file, &listed.digest)) {
        constexpr std::size_t shown = 100;
        throw ValueError(fmt::format("Line {} of the release's {} cannot be read ({}{}): {}",
                                     number, manifest_name,
                                     byte_literal(std::string_view(line).substr(0, shown)),
                                     line.size() > shown ? "..." : "", what_to_do));
    }
    // Only files of the release's own folder: a name with a folder in it
    // would have the check read files elsewhere.
    if (listed.file.find_first_of("/\\") != std::string::npos || listed.file == "." ||
        listed.file == "..") {
        throw ValueError(fmt::format(
            "Line {} of the release's {} names {}, which is not a file of the release's folder: {}",
            number, manifest_name, byte_literal(listed.file), what_to_do));
    }
    std::transform(listed.digest.begin(), listed.digest.end(), listed.digest.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c); });
    return listed;
}

// The SHA-256 digest of the file at path in lower-case hex, or empty when
// there is no such file.
std::string digest_of(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return {};
    std::ifstream in = open_image(path);
    Sha256 sha;
    std::array<char, 1 << 16> buffer{};
    while (in) {
        in.read(buffer.data(), buffer.size());
        sha.add(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad())
        throw OsError(file_error(EIO, path));
    return sha.hex_digest();
}

}  // namespace

bool check_release_manifest(const std::filesystem::path& dir,
                            const std::vector<std::string>& release_files) {
    const std::filesystem::path manifest = dir / manifest_name;
    std::error_code error;
    if (!std::filesystem::exists(manifest, error))
        return false;
    std::ifstream in = open_image(manifest);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        throw OsError(file_error(EIO, manifest));

    std::vector<Listed> listed;
    for (const auto& [number, line] : lines_of(bytes)) listed.push_back(parse_line(number, line));
    // A manifest cut short at a line's end reads well: each file of the
    // release must be in it.
    for (const std::string& file : release_files) {
        if (std::none_of(listed.begin(), listed.end(),
                         [&](const Listed& entry) { return entry.file == file; }))
            throw ValueError(fmt::format("{} is not listed in the release's {}: {}", file,
                                         manifest_name, what_to_do));
    }
    for (const Listed& entry : listed) {
        const std::string digest = digest_of(dir / entry.file);
        if (digest.empty())
            throw ValueError(fmt::format("{} is missing from the release, which its {} lists: {}",
                                         entry.file, manifest_name, what_to_do));
        if (digest != entry.digest)
            throw ValueError(fmt::format("{} does not match the release's {}: {}", entry.file,
                                         manifest_name, what_to_do));
    }
    return true;
}

}  // namespace kelo2
