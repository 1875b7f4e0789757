#!/usr/bin/env bash
# The release archive, unpacked anywhere (here in a folder whose name holds
# umlauts, Cyrillic and CJK characters), runs from any working directory: the
# packaged executable reads the prebuilt/ that lies beside it, and a failure
# names that folder byte for byte. It clears the screen before anything else
# when its output is a terminal whose type is known, and writes no control
# codes into a pipe or a file. The ordinary build, run the same way, does
# neither. Last, the archive runs in an otherwise empty root
# (empty_root_test.sh): in a user namespace where the system allows one, else
# in a plain chroot as root; as root where both are possible, both ways.
# Usage: packaged_release_test.sh SOURCE_DIR PLAIN_EXE PACKAGE_BUILD_DIR SIM
set -euo pipefail
source_dir=$1 plain_exe=$2 build=$3 sim=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO2_PACKAGED=ON \
  -DKELO2_BUILD_TESTS=OFF -DKELO2_RELEASE_DIR="$source_dir/prebuilt" >/dev/null
cmake --build "$build" --target update-firmware -j 2 >/dev/null
(cd "$build" && cpack -G TGZ -B "$work/dist" >/dev/null)
name=kelo2-update-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")-linux-x86_64
[ -f "$work/dist/$name.tar.gz" ] || fail "no $name.tar.gz among: $(ls "$work/dist")"
unpacked=$work/Prüfstand-Прибор-測試
mkdir "$unpacked"
tar -xzf "$work/dist/$name.tar.gz" -C "$unpacked"
top=$unpacked/$name
[ -x "$top/update-firmware" ] && [ -f "$top/prebuilt/version.h" ] ||
  fail "the archive does not hold update-firmware and prebuilt/ side by side"

expected=$(cd "$source_dir" && "$plain_exe" -V)
clear_sequence=$(TERM=xterm clear)
[ -n "$clear_sequence" ] || fail "clear wrote nothing for TERM=xterm"
mkdir "$work/elsewhere"
cd "$work/elsewhere"

# What the program writes to a terminal, both streams together, with the
# terminal's line ends as the program's.
on_a_terminal() {
  script --quiet --return --command "stty -onlcr; $(printf '%q ' "$@")" /dev/null </dev/null
}

out=$(on_a_terminal env TERM=xterm "$top/update-firmware" -V) || fail "packaged -V ended with status $?"
[[ "$out" == "$clear_sequence"* ]] || fail "packaged output does not begin with the screen clear: $(printf %q "$out")"
[ "${out#"$clear_sequence"}" = "$expected" ] ||
  fail "packaged -V printed $(printf %q "$out"), expected $expected"

# The screen is cleared before a usage error too.
out=$(on_a_terminal env TERM=xterm "$top/update-firmware" --bogus) && fail "a usage error ended with status 0"
[[ "$out" == "$clear_sequence"usage:* ]] || fail "packaged usage error: $(printf %q "$out")"

# Into a pipe or a file no control codes go, and a terminal of no known type
# is left as it is, without a complaint.
out=$(TERM=xterm "$top/update-firmware" -V) || fail "packaged -V into a pipe ended with status $?"
[ "$out" = "$expected" ] || fail "packaged -V into a pipe printed $(printf %q "$out")"
out=$(on_a_terminal env -u TERM "$top/update-firmware" -V) || fail "packaged -V without TERM ended with status $?"
[ "$out" = "$expected" ] || fail "packaged -V without TERM printed $(printf %q "$out")"

status=0
out=$(TERM=xterm "$plain_exe" -V) || status=$?
[ "$status" = 1 ] || fail "the ordinary build ended with status $status away from prebuilt/"
[[ "$out" != *"$clear_sequence"* ]] || fail "the ordinary build cleared the screen"
[[ "$out" == *"Error: "*"No such file or directory"*"prebuilt"* ]] || fail "unexpected failure report: $out"

# Without its version file, the failure names the folder it was unpacked to.
rm "$top/prebuilt/version.h"
status=0
TERM=xterm "$top/update-firmware" -V >"$work/out" || status=$?
[ "$status" = 1 ] || fail "the packaged -V without a version file ended with status $status"
expected="Error: [Errno 2] No such file or directory: '$top/prebuilt/version.h'"
tail -n 1 "$work/out" | cmp -s - <(printf '%s\n' "$expected") ||
  fail "the failure line is $(tail -n 1 "$work/out"), expected $expected"
echo "packaged release: ok"
empty_root=$source_dir/tests/empty_root_test.sh
bash "$empty_root" "$work/dist/$name.tar.gz" "$sim"
if [ "$(id -u)" -eq 0 ] && [ "${KELO2_PLAIN_CHROOT:-0}" != 1 ] &&
  unshare --user --map-root-user true 2>/dev/null; then
  KELO2_PLAIN_CHROOT=1 bash "$empty_root" "$work/dist/$name.tar.gz" "$sim"
fi
