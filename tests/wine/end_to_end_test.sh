#!/usr/bin/env bash
# A whole update by the Windows executable under Wine against the simulated
# instrument: Wine maps COM7 to the simulator's pseudo-terminal through the
# prefix's dosdevices folder, update-firmware.exe updates it through --port
# com7 (any case names the port), and the simulator's verdict checks its flash
# and saved environment. The executable and its release lie in a folder whose
# name holds umlauts, Cyrillic and CJK characters, as users' folders do. A
# second update at the fast pace moves each image at 3,000,000 bits a second
# (--baud): Wine sets the rate on the pseudo-terminal, where the simulator's
# UART model reads it. Then the instrument's power fails (the simulator's
# SIGUSR1) while an image is written, and the update's hint says that it
# stopped answering; an update with --recover asks for the power cycle, which
# comes (SIGUSR2) once it has asked, and installs the release again; then
# once more with the power switched on a second after --recover starts
# looking, which halts that boot without asking. Last, a
# second simulated instrument on COM8, both ports listed in Wine's registry as
# FTDI's driver lists them (the serial number with its channel letter A
# appended), and --serial-number picks the second one by its bridge's number.
# Usage: end_to_end_test.sh WINE_RUN PREFIX UPDATE_EXE SIM_EXE   (WINE_RUN is
# scripts/wine-run, PREFIX a Wine prefix of this test's own, SIM_EXE the
# simulator of the Linux build)
set -euo pipefail
[ -x "$4" ] || { echo "FAIL: no simulator at $4 (build the Linux build first)" >&2; exit 1; }
wine_run=$(realpath "$1") prefix=$(realpath -m "$2") update_exe=$(realpath "$3") sim_exe=$(realpath "$4")
work=$(mktemp -d)
sim_pid= second_pid=
"$wine_run" --start "$prefix"
link=$prefix/dosdevices/com7 second_link=$prefix/dosdevices/com8
# Wine's server took the pseudo-terminal as its controlling terminal when it
# opened COM7; it must be gone before the simulator closes the other end, or
# the hangup reaches it.
stop_wine() { "$wine_run" --stop "$prefix"; }
cleanup() {
  stop_wine
  for pid in $sim_pid $second_pid; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -f "$link" "$second_link"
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

release=$work/Prüfstand-Прибор-測試
mkdir -p "$release/prebuilt"
cp "$update_exe" "$release/update-firmware.exe"
printf '#define KELO2_FW_VERSION "2.1"\n#define KELO2_PL_VERSION "7"\n' >"$release/prebuilt/version.h"
image 3000 1 >"$release/prebuilt/cpu0.bin"
image 2048 2 >"$release/prebuilt/cpu1.bin"
image 1500 3 >"$release/prebuilt/kelo2.bit.conv"

# Its log (-v) tells when the instrument's application runs again after the
# reset that ends an update.
exec {sim_out}< <(exec "$sim_exe" --flash "$work/flash.bin" --env "$work/env.txt" \
  --firmware-updates 3 --exit-with-parent -v </dev/null 2>"$work/sim.log")
sim_pid=$!
read -r -t 10 -u "$sim_out" device || fail "the simulated instrument did not start"
ln -sf "$device" "$link"
# await_application N: waits up to a minute until the application has started
# N times since the simulator started. An update at the default pace restarts
# the application at fixed times: begun while the instrument still restarts
# from the update before (its first stage and autoboot take ten seconds, and
# Wine's start a varying part of them), its syst:rest can come as the
# application starts and is lost.
await_application() {
  for _ in $(seq 600); do
    [ "$(grep -c "application running" "$work/sim.log")" -ge "$1" ] && return 0
    sleep 0.1
  done
  fail "the application did not start for the $1th time: $(tail -n 20 "$work/sim.log")"
}

# update [OPTION]...: an update through COM7; its standard output in $out.
update() {
  local status=0
  (cd "$release" && "$wine_run" "$prefix" ./update-firmware.exe --port com7 -w "$@" </dev/null \
    >"$work/out.txt" 2>"$work/err.txt") || status=$?
  [ "$status" = 0 ] || fail "update-firmware.exe $* ended with status $status: $(cat "$work/out.txt" "$work/err.txt")"
  out=$(tr -d '\r' <"$work/out.txt")
  [[ "$out" == "Updating KELO-II firmware..."$'\n'"Deploying firmware version 7-2.1"$'\n'* ]] ||
    fail "unexpected start of the output: $out"
}

update
[[ "$out" == *": Using serial device COM7"$'\n'*": Number of updates: 4"$'\n'*": Rebooting device"$'\n'"Update finished" ]] ||
  fail "unexpected output: $out"
# Each image at the faster rate; -vvv shows the rate the port reports, on the
# way there and back.
await_application 1
update --fast --baud 3000000 -vvv
[[ "$out" == *": Number of updates: 5"$'\n'*$'\n'"Update finished" ]] || fail "unexpected output: $out"
[ "$(grep -c ": Line rate set to 3000000 bps, the port reports 3000000 bps" <<<"$out")" = 3 ] &&
  [ "$(grep -c ": Line rate set to 921600 bps, the port reports 921600 bps" <<<"$out")" = 3 ] ||
  fail "the port did not report the rates of three transfers: $out"

# start_recovery: the instrument's power fails, then an update with --recover
# starts through COM7 in the background ($recovery); its output in out.txt.
start_recovery() {
  kill -USR1 "$sim_pid"
  (cd "$release" && exec "$wine_run" "$prefix" ./update-firmware.exe --port com7 -w --fast --recover \
    </dev/null >"$work/out.txt" 2>"$work/err.txt") &
  recovery=$!
}
# await_output TEXT: waits up to two minutes until the recovery's output holds TEXT.
await_output() {
  for _ in $(seq 1200); do
    grep -q "$1" "$work/out.txt" && return 0
    kill -0 "$recovery" 2>/dev/null || break
    sleep 0.1
  done
  fail "--recover did not show \"$1\": $(cat "$work/out.txt" "$work/err.txt")"
}
# finish_recovery: waits for the recovery's end; fails unless its status is 0.
finish_recovery() {
  local status=0
  wait "$recovery" || status=$?
  out=$(tr -d '\r' <"$work/out.txt")
  [ "$status" = 0 ] || fail "update-firmware.exe --recover ended with status $status: $out"
}

# The power fails while an image is written: the update fails, and its hint
# says that the instrument stopped answering, not that it waits in its boot
# loader.
await_application 2
(cd "$release" && exec "$wine_run" "$prefix" ./update-firmware.exe --port com7 -w -vv \
  </dev/null >"$work/out.txt" 2>"$work/err.txt") &
cut=$!
for _ in $(seq 1200); do
  grep -q 'Sending: sf write \$apu1' "$work/out.txt" && break
  kill -0 "$cut" 2>/dev/null || break
  sleep 0.1
done
kill -USR1 "$sim_pid"
status=0
wait "$cut" || status=$?
out=$(tr -d '\r' <"$work/out.txt")
[ "$status" = 1 ] || fail "the update cut by the power ended with status $status: $out"
[ "$(tail -n 1 <<<"$out")" = "Hint: the instrument stopped answering: it may be off, or its cable out; once it is on and connected, run the same command with --recover, which asks for a power cycle when one is needed." ] ||
  fail "unexpected hint after the power cut: $out"

start_recovery
await_output "Switch the instrument off, then on again; waiting for it to start on COM7 (Ctrl-C ends the wait)..."
kill -USR2 "$sim_pid"
finish_recovery
[[ "$out" == *": Stopped the instrument in its boot loader"$'\n'*": Number of updates: 6"$'\n'*$'\n'"Update finished" ]] ||
  fail "unexpected output of --recover: $out"

# The power fails again; this time the instrument is switched on a second
# after --recover starts looking, before anything asks: that boot is halted.
start_recovery
await_output "Looking for the instrument"
sleep 1
kill -USR2 "$sim_pid"
finish_recovery
[[ "$out" == *": Looking for the instrument..."$'\n'*": Stopped the instrument in its boot loader"$'\n'*": Number of updates: 7"$'\n'*$'\n'"Update finished" ]] ||
  fail "unexpected output of --recover, switched on early: $out"
[[ "$out" != *"Switch the instrument off, then on again"* ]] ||
  fail "--recover asked for a power cycle after the instrument was switched on: $out"

exec {second_out}< <(exec "$sim_exe" --flash "$work/second.bin" --env "$work/second.txt" \
  --firmware-updates 3 --exit-with-parent </dev/null)
second_pid=$!
read -r -t 10 -u "$second_out" device || fail "the second simulated instrument did not start"
ln -sf "$device" "$second_link"
{
  echo "Windows Registry Editor Version 5.00"
  for port in COM7:FT0AAAAA COM8:FT0BBBBB; do
    key="HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\FTDIBUS\\VID_0403+PID_6014+${port#*:}A\\0000"
    printf '\n[%s]\n"ClassGUID"="{4d36e978-e325-11ce-bfc1-08002be10318}"\n' "$key"
    printf '"FriendlyName"="USB Serial Port (%s)"\n' "${port%:*}"
    printf '\n[%s\\Device Parameters]\n"PortName"="%s"\n' "$key" "${port%:*}"
  done
} >"$work/ports.reg"
"$wine_run" "$prefix" regedit /S "Z:${work//\//\\}\\ports.reg" || fail "regedit failed"
status=0
(cd "$release" && "$wine_run" "$prefix" ./update-firmware.exe -w --fast --serial-number FT0BBBBB \
  </dev/null >"$work/out.txt" 2>"$work/err.txt") || status=$?
out=$(tr -d '\r' <"$work/out.txt")
[ "$status" = 0 ] || fail "update-firmware.exe --serial-number ended with status $status: $out"
[[ "$out" == *": Using serial device COM8"$'\n'*": Number of updates: 4"$'\n'*$'\n'"Update finished" ]] ||
  fail "unexpected output of --serial-number: $out"
stop_wine
(cd "$release" && "$sim_exe" --check --flash "$work/second.bin" --env "$work/second.txt" \
  --image C00000:prebuilt/cpu0.bin --image E00000:prebuilt/cpu1.bin \
  --image 400000:prebuilt/kelo2.bit.conv --expect firmware_updates=4) >"$work/verdict.txt" ||
  fail "the instrument on COM8 does not hold the release: $(cat "$work/verdict.txt")"
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=

(cd "$release" && "$sim_exe" --check --flash "$work/flash.bin" --env "$work/env.txt" \
  --image C00000:prebuilt/cpu0.bin --image E00000:prebuilt/cpu1.bin \
  --image 400000:prebuilt/kelo2.bit.conv \
  --expect apu0_len=BB8 --expect apu1_len=800 --expect pl_len=5DC \
  --expect "bootcmd=run boot_full" --expect firmware_updates=7) >"$work/verdict.txt" ||
  fail "the instrument does not hold the release: $(cat "$work/verdict.txt")"
echo "end-to-end update under Wine: ok"
