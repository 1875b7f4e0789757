#!/usr/bin/env bash
# A whole update at the fast pace by the Windows executable under Wine against
# U-Boot itself: the sandbox that scripts/uboot-sandbox builds, run under
# socat with its console on a pseudo-terminal that Wine maps to COM7. The
# sandbox's flash file starts with a saved environment (boot-loader version
# 1.4.2, 7 updates); afterwards it must hold the three images at their
# offsets and a valid saved environment with the images' variables, the boot
# command and 8 updates. With --compress, the images deflate to about half
# their size and go compressed, for U-Boot's own unzip to inflate.
# Usage: uboot_test.sh WINE_RUN PREFIX UPDATE_EXE UBOOT_DIR [--compress]
# (WINE_RUN is scripts/wine-run, PREFIX a Wine prefix of this test's own,
# UBOOT_DIR where scripts/uboot-sandbox installed the sandbox)
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$4/u-boot" ] && [ -f "$4/u-boot.dtb" ] ||
  fail "U-Boot's sandbox is not built in $4: run scripts/uboot-sandbox"
command -v socat >/dev/null || fail "socat is not installed: run scripts/setup"
wine_run=$(realpath "$1") prefix=$(realpath -m "$2") update_exe=$(realpath "$3") uboot=$(realpath "$4")
compress=${5:-}
work=$(mktemp -d)
socat_pid=
"$wine_run" --start "$prefix"
link=$prefix/dosdevices/com7
# Wine's server took the pseudo-terminal as its controlling terminal when it
# opened COM7; it must be gone before socat closes the other end, or the
# hangup reaches it.
stop_wine() { "$wine_run" --stop "$prefix"; }
# U-Boot first, by its own id: socat then reaps it and ends.
stop_sandbox() {
  [ -n "$socat_pid" ] || return 0
  local uboot_pid
  uboot_pid=$(pgrep -P "$socat_pid" || true)
  [ -z "$uboot_pid" ] || kill "$uboot_pid" 2>/dev/null || true
  kill "$socat_pid" 2>/dev/null || true
  wait "$socat_pid" 2>/dev/null || true
  socat_pid=
}
cleanup() {
  stop_wine
  stop_sandbox
  rm -f "$link"
  rm -rf "$work"
}
trap cleanup EXIT

# SIZE bytes from a linear congruential generator seeded with SEED, never
# the byte 0x1A, which the boot loader drops from the end of a block; with
# --compress every other frame of 404 bytes is zero.
image() {
  LC_ALL=C awk -v size="$1" -v seed="$2" -v zeros="$([ -n "$compress" ] && echo 1)" 'BEGIN {
    x = seed
    for (i = 0; i < size; i++) {
      x = (x * 69069 + 1) % 4294967296
      b = int(x / 16777216)
      if (b == 26) b = 27
      if (zeros && int(i / 404) % 2 == 1) b = 0
      printf "%c", b
    }
  }'
}

release=$work/release
mkdir -p "$release/prebuilt"
cp "$update_exe" "$release/update-firmware.exe"
printf '#define KELO2_FW_VERSION "2.1"\n#define KELO2_PL_VERSION "7"\n' >"$release/prebuilt/version.h"
image 3000 1 >"$release/prebuilt/cpu0.bin"
image 2048 2 >"$release/prebuilt/cpu1.bin"
image 1500 3 >"$release/prebuilt/kelo2.bit.conv"

# U-Boot's saved environment (one copy): the CRC-32 of the data, little-endian,
# then "name=value" strings ended by NULs, an empty one after the last.
/usr/bin/python3 - "$work/spi.bin" <<'EOF'
import struct, sys, zlib
pairs = ["bootcmd=echo no boot", "bootdelay=5", "stdin=serial", "stdout=serial",
         "stderr=serial", "tavrin_ver=1.4.2", "firmware_updates=7"]
data = b"".join(p.encode() + b"\0" for p in pairs) + b"\0"
data = data.ljust(0x10000 - 4, b"\0")
flash = bytearray(b"\xff" * (16 << 20))
flash[0xF00000:0xF10000] = struct.pack("<I", zlib.crc32(data)) + data
open(sys.argv[1], "wb").write(flash)
EOF

# socat ends with this script at the latest, and U-Boot with socat.
# socat -v copies what passes to its log: the sign that U-Boot has started.
(cd "$work" && exec setpriv --pdeathsig TERM -- socat -v PTY,link="$work/tty",raw,echo=0 \
  EXEC:"$uboot/u-boot -d $uboot/u-boot.dtb -t raw",pty,raw,echo=0 </dev/null 2>"$work/socat.log") &
socat_pid=$!
for _ in $(seq 100); do [ -e "$work/tty" ] && break; sleep 0.1; done
[ -e "$work/tty" ] || fail "socat made no pseudo-terminal: $(cat "$work/socat.log")"
ln -sf "$(readlink -f "$work/tty")" "$link"
# The program meets a boot loader that has started, as in the Linux build's
# tests: U-Boot counts down to its boot command. On a loaded machine its
# start takes seconds, and the program would take its start-up lines for
# the answers of a boot loader that is there. What it printed stays in the
# pseudo-terminal for the program to read.
for _ in $(seq 300); do
  grep -q "Hit any key to stop autoboot" "$work/socat.log" && break
  sleep 0.1
done
grep -q "Hit any key to stop autoboot" "$work/socat.log" ||
  fail "U-Boot's sandbox did not count down to its boot within 30 s: $(cat "$work/socat.log")"

status=0
(cd "$release" && "$wine_run" "$prefix" ./update-firmware.exe --port com7 -w --fast $compress </dev/null \
  >"$work/out.txt" 2>"$work/err.txt") || status=$?
stop_wine
stop_sandbox
[ "$status" = 0 ] || fail "update-firmware.exe ended with status $status: $(cat "$work/out.txt" "$work/err.txt")"
out=$(tr -d '\r' <"$work/out.txt")
[[ "$out" == "Updating KELO-II firmware..."$'\n'"Deploying firmware version 7-2.1"$'\n'* ]] ||
  fail "unexpected start of the output: $out"
[[ "$out" == *": Uboot version 1.4.2"$'\n'*": Number of updates: 8"$'\n'*": Rebooting device"$'\n'"Update finished" ]] ||
  fail "unexpected output: $out"
if [ -n "$compress" ]; then
  for prefix in APU0 APU1 PL; do
    [[ "$out" == *": $prefix: sending "*" bytes compressed "*": Unzipping $prefix..."* ]] ||
      fail "$prefix did not go compressed: $out"
  done
fi

region() { dd if="$work/spi.bin" bs=4096 skip=$(($1 / 4096)) count=$((($2 + 4095) / 4096)) status=none | head -c "$2"; }
cmp -s <(region $((0xC00000)) 3000) "$release/prebuilt/cpu0.bin" || fail "cpu0.bin is not at 0xC00000"
cmp -s <(region $((0xE00000)) 2048) "$release/prebuilt/cpu1.bin" || fail "cpu1.bin is not at 0xE00000"
cmp -s <(region $((0x400000)) 1500) "$release/prebuilt/kelo2.bit.conv" || fail "kelo2.bit.conv is not at 0x400000"
/usr/bin/python3 - "$work/spi.bin" <<'EOF' || fail "the saved environment is not the update's"
import struct, sys, zlib
block = open(sys.argv[1], "rb").read()[0xF00000:0xF10000]
(crc,) = struct.unpack("<I", block[:4])
if crc != zlib.crc32(block[4:]):
    sys.exit("its CRC-32 does not match its data")
saved = dict(e.decode().split("=", 1) for e in block[4:].split(b"\0\0")[0].split(b"\0"))
expected = {"bootcmd": "run boot_full", "firmware_updates": "8", "tavrin_ver": "1.4.2",
            "apu0_addr": "1000", "apu0_off": "C00000", "apu0_len": "BB8",
            "apu1_addr": "10000000", "apu1_off": "E00000", "apu1_len": "800",
            "pl_addr": "1000", "pl_off": "400000", "pl_len": "5DC"}
wrong = {k: saved.get(k) for k, v in expected.items() if saved.get(k) != v}
if wrong:
    sys.exit(f"unexpected values: {wrong}")
EOF
echo "update under Wine against U-Boot's sandbox: ok"
