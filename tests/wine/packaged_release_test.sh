#!/usr/bin/env bash
# The Windows release archive: built from the packaged Windows build, it holds
# update-firmware.exe and prebuilt\ side by side under one top folder, the
# executable needs no DLL beyond Windows' own, and, unpacked anywhere (here in
# a folder whose name holds umlauts, Cyrillic and CJK characters), it runs
# under Wine from another folder and reads the prebuilt\ beside itself; a
# failure there names that folder byte for byte. It checks its release
# against the release's SHA256SUMS.
# Usage: packaged_release_test.sh SOURCE_DIR WINE_RUN PREFIX PACKAGE_BUILD_DIR DEPS_DIR
set -euo pipefail
source_dir=$1 wine_run=$(realpath "$2") prefix=$(realpath -m "$3") build=$4 deps=$5
source "$source_dir/tests/support/small_release.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -S "$source_dir" -B "$build" --toolchain "$source_dir/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO2_PACKAGED=ON -DKELO2_BUILD_TESTS=OFF \
  -DKELO2_WINDOWS_DEPS_DIR="$deps" -DKELO2_RELEASE_DIR="$source_dir/prebuilt" >/dev/null
cmake --build "$build" --target update-firmware -j 2 >/dev/null
(cd "$build" && cpack -G ZIP -B "$work/dist" >/dev/null)
version=$(sed -n 's/^project(kelo2-update VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
expected=$(release_version "$source_dir/prebuilt")
# The program's version and the release's, as -V prints it.
name=kelo2-update-$version-fw$expected-windows-x86_64
[ -f "$work/dist/$name.zip" ] || fail "no $name.zip among: $(ls "$work/dist")"
unpacked=$work/Prüfstand-Прибор-測試
mkdir "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$work/dist/$name.zip")
top=$unpacked/$name
[ -f "$top/update-firmware.exe" ] && [ -f "$top/prebuilt/version.h" ] ||
  fail "the archive does not hold update-firmware.exe and prebuilt\\ side by side"

dlls=$(x86_64-w64-mingw32-objdump -p "$top/update-firmware.exe" | sed -n 's/^\s*DLL Name: //p')
foreign=$(grep -viE '^(kernel32|msvcrt|advapi32|bcrypt|setupapi|cfgmgr32|ws2_32|mswsock|user32|ole32)\.dll$' <<<"$dlls" || true)
[ -z "$foreign" ] || fail "update-firmware.exe needs DLLs that Windows does not have: $foreign"

mkdir "$work/elsewhere"
status=0
out=$(cd "$work/elsewhere" && "$wine_run" "$prefix" "$top/update-firmware.exe" -V </dev/null | tr -d '\r') ||
  status=$?
[ "$status" = 0 ] || fail "the packaged -V ended with status $status: $out"
# Into a pipe the screen is not cleared: the version alone comes out.
[ "$out" = "$expected" ] || fail "the packaged -V printed $(printf %q "$out"), expected $expected"

# Its release's manifest is in sha256sum's format. With small images and their
# manifest the check passes and the port is opened (none is there); with an
# image one byte short the run ends before, naming the image.
(cd "$top/prebuilt" && sha256sum -c --quiet SHA256SUMS) || fail "sha256sum -c rejects the archive's SHA256SUMS"
write_small_release "$top/prebuilt"
for release in intact damaged; do
  [ "$release" = intact ] || truncate -s -1 "$top/prebuilt/kelo2.bit.conv"
  status=0
  (cd "$work/elsewhere" && "$wine_run" "$prefix" "$top/update-firmware.exe" -w -p COM97 </dev/null \
    >"$work/out") || status=$?
  [ "$status" = 1 ] || fail "the $release release without a port ended with status $status"
  if [ "$release" = intact ]; then
    expected="Error: Cannot open serial device COM97: "
  else
    expected="Error: kelo2.bit.conv does not match the release's SHA256SUMS: copy or download the release again"$'\r'
  fi
  [[ "$(tail -n 1 "$work/out")" == "$expected"* ]] ||
    fail "the $release release ended with $(tail -n 1 "$work/out"), expected $expected"
done

# Without its version file, the failure names the folder it unpacked to.
rm "$top/prebuilt/version.h"
status=0
(cd "$work/elsewhere" && "$wine_run" "$prefix" "$top/update-firmware.exe" -V </dev/null \
  >"$work/out") || status=$?
[ "$status" = 1 ] || fail "the packaged -V without a version file ended with status $status"
expected="Error: [Errno 2] No such file or directory: 'Z:${top//\//\\}\prebuilt\version.h'"
tail -n 1 "$work/out" | cmp -s - <(printf '%s\r\n' "$expected") ||
  fail "the failure line is $(tail -n 1 "$work/out" | od -c), expected $expected"
echo "Windows release archive: ok"
