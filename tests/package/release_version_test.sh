#!/usr/bin/env bash
# The release's version that names the release's files
# (cmake/release-version.cmake) is the one that `update-firmware -V` prints
# for the same version.h; a version that is unknown or that a file name cannot
# carry is refused with the reason, by the script, by make-deb and by the
# configure step of a packaged build, rather than changed.
# Usage: release_version_test.sh SOURCE_DIR EXE
set -euo pipefail
source_dir=$1 exe=$2
script=$source_dir/cmake/release-version.cmake
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Case | version.h (printf's format) | "-V" when the version is -V's, else a
# part of the reason for the refusal.
while IFS='|' read -r name contents expected; do
  mkdir -p "$work/$name/prebuilt"
  # shellcheck disable=SC2059
  printf "$contents" >"$work/$name/prebuilt/version.h"
  status=0
  got=$(cmake -DVERSION_FILE="$work/$name/prebuilt/version.h" -P "$script" 2>&1) || status=$?
  if [ "$expected" = -V ]; then
    shown=$(cd "$work/$name" && "$exe" -V)
    [ "$status" = 0 ] && [ "$got" = "$shown" ] ||
      fail "$name: the script gave $(printf %q "$got") (status $status), -V $(printf %q "$shown")"
  else
    [ "$status" != 0 ] || fail "$name: the script took it as $(printf %q "$got")"
    # CMake breaks its message into lines.
    [[ "$(tr -s ' \n' '  ' <<<"$got")" == *"$expected"* ]] ||
      fail "$name: the script's refusal does not say '$expected': $got"
  fi
done <<'CASES'
plain|#define KELO2_FW_VERSION "2.1"\n#define KELO2_PL_VERSION "7"\n|-V
logic-first|/* release */\n#define KELO2_PL_VERSION "7"\n#define KELO2_FW_VERSION "2.1"\n|-V
empty-value-skipped|#define KELO2_FW_VERSION ""\n#define KELO2_FW_VERSION "2.1~rc1"\n#define KELO2_PL_VERSION "7+b"\n|-V
two-blanks-not-a-definition|#define  KELO2_FW_VERSION "9"\n#define KELO2_FW_VERSION "2.1"\n#define KELO2_PL_VERSION "7"\n|-V
no-firmware|#define KELO2_PL_VERSION "7"\n|defines no KELO2_FW_VERSION, so the release's version is unknown
no-logic|#define KELO2_FW_VERSION "2.1"\n|defines no KELO2_PL_VERSION
blank|#define KELO2_FW_VERSION "2 1"\n#define KELO2_PL_VERSION "7"\n|'7-2 1', cannot be part of a file name
slash|#define KELO2_FW_VERSION "2/1"\n#define KELO2_PL_VERSION "7"\n|'7-2/1', cannot be part of a file name
semicolon|#define KELO2_FW_VERSION "2;1"\n#define KELO2_PL_VERSION "7"\n|'7-2;1', cannot be part of a file name
underscore|#define KELO2_FW_VERSION "2_1"\n#define KELO2_PL_VERSION "7"\n|'7-2_1', cannot be part of a file name
umlaut|#define KELO2_FW_VERSION "2.1ä"\n#define KELO2_PL_VERSION "7"\n|cannot be part of a file name
trailing-hyphen|#define KELO2_FW_VERSION "2.1-"\n#define KELO2_PL_VERSION "7"\n|'7-2.1-', cannot be part of a file name
across-lines|#define KELO2_FW_VERSION "2.1\n#define KELO2_PL_VERSION "7"\n|cannot be part of a file name
CASES

status=0
got=$(cmake -DVERSION_FILE="$work/none/version.h" -P "$script" 2>&1) || status=$?
[ "$status" != 0 ] && [[ "$got" == *"version.h does not exist"* ]] ||
  fail "a missing version.h gave $(printf %q "$got") (status $status)"

# make-deb refuses the release before it builds anything.
status=0
got=$("$source_dir/packaging/linux/make-deb" "$exe" "$work/blank/prebuilt" \
  "$(sed -n '1s/^kelo2-update (\([^)]*\)).*/\1/p' "$source_dir/packaging/linux/changelog")" \
  "$work/deb" 2>&1) || status=$?
[ "$status" != 0 ] && [[ "$got" == "make-deb: the release's version in "*"'7-2 1', cannot be part of a file name"* ]] ||
  fail "make-deb gave $(printf %q "$got") (status $status)"
[ ! -e "$work/deb" ] || fail "make-deb made $(ls "$work/deb")"

# So does the configure step of a packaged build; an ordinary build names its
# archive with an unknown release instead.
status=0
cmake -S "$source_dir" -B "$work/packaged" -DKELO2_PACKAGED=ON -DKELO2_BUILD_TESTS=OFF \
  -DKELO2_RELEASE_DIR="$work/slash/prebuilt" >"$work/configure.log" 2>&1 || status=$?
[ "$status" != 0 ] && grep -q "KELO2_RELEASE_DIR: the release's version in" "$work/configure.log" ||
  { cat "$work/configure.log" >&2; fail "the packaged build's configure step took the release"; }
cmake -S "$source_dir" -B "$work/plain" -DKELO2_BUILD_TESTS=OFF \
  -DKELO2_RELEASE_DIR="$work/slash/prebuilt" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; fail "the ordinary build's configure step refused the release"; }
grep -qx 'KELO2_ARCHIVE_NAME:INTERNAL=kelo2-update-[0-9.]*-fwunknown-linux-x86_64' "$work/plain/CMakeCache.txt" ||
  fail "the ordinary build's archive: $(grep KELO2_ARCHIVE_NAME "$work/plain/CMakeCache.txt")"
echo "release version: ok"
