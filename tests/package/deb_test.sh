#!/usr/bin/env bash
# The release's Linux files as scripts/package makes them from the packaged
# build, named by the program's version and the release's (as -V prints it):
# the archive kelo2-update-<version>-fw<release>-linux-x86_64.tar.gz, whose
# top folder is named alike, and the Debian package
# kelo2-update_<version>+fw<release>_amd64.deb of that version, gathered with
# SHA256SUMS that sha256sum -c accepts. lintian finds no error in the package,
# and on a fresh Debian 12 root it installs, runs, is upgraded by the package
# of a later release of the same program, and purges cleanly
# (deb_install_test.sh, which needs root, through sudo).
# Usage: deb_test.sh SOURCE_DIR PACKAGE_BUILD_DIR
set -euo pipefail
source_dir=$1 build=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$source_dir/tests/support/small_release.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
"$source_dir/scripts/setup" package

cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO2_PACKAGED=ON \
  -DKELO2_BUILD_TESTS=OFF -DKELO2_RELEASE_DIR="$source_dir/prebuilt" >/dev/null
cmake --build "$build" --target update-firmware -j 2 >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
release=$(release_version "$source_dir/prebuilt")
(cd "$build" && cpack -G TGZ -B "$work/cpack" >/dev/null)
archive=$work/cpack/kelo2-update-$version-fw$release-linux-x86_64.tar.gz
[ -f "$archive" ] || fail "no $(basename "$archive") among: $(ls "$work/cpack")"
tops=$(tar -tzf "$archive" | cut -d/ -f1 | sort -u)
[ "$tops" = "kelo2-update-$version-fw$release-linux-x86_64" ] || fail "the archive's top folders: $tops"
deb=$("$source_dir/packaging/linux/make-deb" "$build/src/update-firmware" "$source_dir/prebuilt" "$version" "$work")
[ "$(basename "$deb")" = "kelo2-update_${version}+fw${release}_amd64.deb" ] || fail "the package is named $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Version)" = "$version+fw$release" ] || fail "the package's version is $(dpkg-deb -f "$deb" Version)"

# A later release of the same program: its package is a newer version.
mkdir "$work/next-release" "$work/next"
sed 's/^#define KELO2_FW_VERSION ".*"/#define KELO2_FW_VERSION "99.0"/' "$source_dir/prebuilt/version.h" \
  >"$work/next-release/version.h"
next_release=$(release_version "$work/next-release")
next_deb=$("$source_dir/packaging/linux/make-deb" "$build/src/update-firmware" "$work/next-release" "$version" "$work/next")
[ "$(basename "$next_deb")" = "kelo2-update_${version}+fw${next_release}_amd64.deb" ] ||
  fail "the later release's package is named $(basename "$next_deb")"

"$source_dir/packaging/gather-dist" "$work/dist" "$archive" "$deb"
[ "$(cut -d' ' -f3 "$work/dist/SHA256SUMS")" = "$(basename "$archive")"$'\n'"$(basename "$deb")" ] ||
  fail "SHA256SUMS names: $(cut -d' ' -f3 "$work/dist/SHA256SUMS")"
(cd "$work/dist" && sha256sum -c --quiet SHA256SUMS) || fail "sha256sum -c SHA256SUMS failed"

lintian --fail-on error "$deb" >"$work/lintian" 2>&1 || { cat "$work/lintian" >&2; fail "lintian found errors"; }
cat "$work/lintian"
bash "$here/deb_install_test.sh" "$deb" "$source_dir/prebuilt" "$next_deb" "$work/next-release"
