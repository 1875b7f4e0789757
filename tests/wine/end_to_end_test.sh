#!/usr/bin/env bash
# A whole update by the Windows executable under Wine against the simulated
# instrument: Wine maps COM7 to the simulator's pseudo-terminal through the
# prefix's dosdevices folder, update-firmware.exe updates it through --port
# COM7, and the simulator's verdict checks its flash and saved environment.
# Usage: end_to_end_test.sh WINE_RUN PREFIX UPDATE_EXE SIM_EXE   (WINE_RUN is
# scripts/wine-run, PREFIX a Wine prefix of this test's own, SIM_EXE the
# simulator of the Linux build)
set -euo pipefail
[ -x "$4" ] || { echo "FAIL: no simulator at $4 (build the Linux build first)" >&2; exit 1; }
wine_run=$(realpath "$1") prefix=$(realpath -m "$2") update_exe=$(realpath "$3") sim_exe=$(realpath "$4")
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
work=$(mktemp -d)
sim_pid=
# The prefix exists once Wine has run a program in it.
"$wine_run" "$prefix" "$update_exe" --help >/dev/null
link=$prefix/dosdevices/com7
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -f "$link"
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# SIZE bytes from a linear congruential generator seeded with SEED, never
# the byte 0x1A, which the boot loader drops from the end of a block.
image() {
  LC_ALL=C awk -v size="$1" -v seed="$2" 'BEGIN {
    x = seed
    for (i = 0; i < size; i++) {
      x = (x * 69069 + 1) % 4294967296
      b = int(x / 16777216)
      if (b == 26) b = 27
      printf "%c", b
    }
  }'
}

mkdir "$work/prebuilt"
printf '#define KELO2_FW_VERSION "2.1"\n#define KELO2_PL_VERSION "7"\n' >"$work/prebuilt/version.h"
image 3000 1 >"$work/prebuilt/cpu0.bin"
image 2048 2 >"$work/prebuilt/cpu1.bin"
image 1500 3 >"$work/prebuilt/kelo2.bit.conv"

exec {sim_out}< <(exec "$sim_exe" --flash "$work/flash.bin" --env "$work/env.txt" \
  --firmware-updates 3 --exit-with-parent </dev/null)
sim_pid=$!
read -r -t 10 -u "$sim_out" device || fail "the simulated instrument did not start"
ln -sf "$device" "$link"

status=0
(cd "$work" && "$wine_run" "$prefix" "$update_exe" --port COM7 -w </dev/null \
  >"$work/out.txt" 2>"$work/err.txt") || status=$?
# Wine's server took the pseudo-terminal as its controlling terminal when it
# opened COM7; it must be gone before the simulator closes the other end, or
# the hangup reaches it.
WINEPREFIX=$prefix "$wineserver" -w
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=
[ "$status" = 0 ] || fail "update-firmware.exe ended with status $status: $(cat "$work/out.txt" "$work/err.txt")"
out=$(tr -d '\r' <"$work/out.txt")
[[ "$out" == "Updating KELO-II firmware..."$'\n'"Deploying firmware version 7-2.1"$'\n'* ]] ||
  fail "unexpected start of the output: $out"
[[ "$out" == *": Using serial device COM7"$'\n'*": Number of updates: 4"$'\n'*": Rebooting device"$'\n'"Update finished" ]] ||
  fail "unexpected output: $out"

(cd "$work" && "$sim_exe" --check --flash flash.bin --env env.txt \
  --image C00000:prebuilt/cpu0.bin --image E00000:prebuilt/cpu1.bin \
  --image 400000:prebuilt/kelo2.bit.conv \
  --expect apu0_len=BB8 --expect apu1_len=800 --expect pl_len=5DC \
  --expect "bootcmd=run boot_full" --expect firmware_updates=4) >"$work/verdict.txt" ||
  fail "the instrument does not hold the release: $(cat "$work/verdict.txt")"
echo "end-to-end update under Wine: ok"
