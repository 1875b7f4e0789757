#!/usr/bin/env bash
# The release archive, unpacked anywhere (here in a folder whose name holds
# umlauts, Cyrillic and CJK characters), runs from any working directory: the
# packaged executable reads the prebuilt/ that lies beside it, and a failure
# names that folder byte for byte. It clears the screen before anything else
# when its output is a terminal whose type is known, and writes no control
# codes into a pipe or a file. The ordinary build, run the same way, does
# neither. It checks its release against the release's SHA256SUMS. Last, the
# archive runs in an otherwise empty root (empty_root_test.sh): in a user
# namespace where the system allows one, else in a plain chroot as root; as
# root where both are possible, both ways.
# Usage: packaged_release_test.sh SOURCE_DIR PLAIN_EXE PACKAGE_BUILD_DIR SIM
set -euo pipefail
source_dir=$1 plain_exe=$2 build=$3 sim=$4
source "$source_dir/tests/support/small_release.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO2_PACKAGED=ON \
  -DKELO2_BUILD_TESTS=OFF -DKELO2_RELEASE_DIR="$source_dir/prebuilt" >/dev/null
cmake --build "$build" --target update-firmware -j 2 >/dev/null
(cd "$build" && cpack -G TGZ -B "$work/dist" >/dev/null)
# The program's version and the release's, as -V prints it.
name=kelo2-update-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")-fw$(
  release_version "$source_dir/prebuilt")-linux-x86_64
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

# The release's manifest is in sha256sum's format. A release with images and
# their manifest installs on the simulated instrument; with an image one byte
# short it is refused before the port is opened: the instrument keeps its
# erased flash and its counter.
(cd "$top/prebuilt" && sha256sum -c --quiet SHA256SUMS) || fail "sha256sum -c rejects the archive's SHA256SUMS"
write_small_release "$top/prebuilt"
cp -R "$top/prebuilt" "$work/intact"
sim_pid=
trap '[ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT
run_on_sim() {
  exec {sim_out}< <(exec "$sim" --flash "$work/flash" --env "$work/env" --firmware-updates 3 \
    --flash-rate 0 --exit-with-parent </dev/null)
  sim_pid=$!
  read -r -t 10 -u "$sim_out" terminal || fail "the simulated instrument did not start"
  status=0
  "$top/update-firmware" -w --fast -p "$terminal" >"$work/out" 2>&1 </dev/null || status=$?
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
}
truncate -s -1 "$top/prebuilt/cpu1.bin"
run_on_sim
[ "$status" = 1 ] || fail "a damaged release ended with status $status: $(cat "$work/out")"
expected="Error: cpu1.bin does not match the release's SHA256SUMS: copy or download the release again"
tail -n 1 "$work/out" | cmp -s - <(printf '%s\n' "$expected") ||
  fail "a damaged release printed $(cat "$work/out")"
grep -q "Using serial device" "$work/out" && fail "a damaged release opened the port: $(cat "$work/out")"
"$sim" --check --flash "$work/flash" --env "$work/env" --expect firmware_updates=3 >"$work/verdict" &&
  [ "$(tr -d '\377' <"$work/flash" | wc -c)" = 0 ] ||
  fail "the instrument was written to by a damaged release: $(cat "$work/verdict")"
rm -rf "$top/prebuilt"
cp -R "$work/intact" "$top/prebuilt"
run_on_sim
[ "$status" = 0 ] || fail "the intact release ended with status $status: $(cat "$work/out")"
"$sim" --check --flash "$work/flash" --env "$work/env" --image "C00000:$top/prebuilt/cpu0.bin" \
  --image "E00000:$top/prebuilt/cpu1.bin" --image "400000:$top/prebuilt/kelo2.bit.conv" \
  --expect firmware_updates=4 >"$work/verdict" ||
  fail "the intact release is not in the instrument's flash: $(cat "$work/verdict")"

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
