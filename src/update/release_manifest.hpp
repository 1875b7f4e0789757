#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kelo2 {

// The release manifest's name in the release's folder.
inline constexpr const char* manifest_name = "SHA256SUMS";

// Checks the release in dir against its manifest, dir/SHA256SUMS, when there
// is one: each line, in the format that `sha256sum -c` reads, names a file of
// dir and its SHA-256 digest. Every file it names must be there with that
// digest, and every one of release_files (the version file and the images)
// must be named. Fails on the first fault with a ValueError that names the
// file or the line and tells the user to copy or download the release again.
// Gives whether dir has a manifest; without one nothing is checked.
bool check_release_manifest(const std::filesystem::path& dir,
                            const std::vector<std::string>& release_files);

}  // namespace kelo2
