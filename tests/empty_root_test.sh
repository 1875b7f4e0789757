#!/usr/bin/env bash
# The Linux release archive's executable needs nothing but the kernel: unpacked
# into an otherwise empty root (no library, no shell, no /proc; in /usr/bin
# only the link to the program that the Debian package makes too; two
# USB-serial ports in /dev and a /sys that describes them as the kernel
# would), it prints its versions (also through the link) and its help, lists the two ports with their bridges'
# serial numbers, and updates the simulated instrument on the port that
# --serial-number names, leaving the other one untouched. The root is a chroot,
# so no library of this machine can be reached: in a user and mount namespace
# of its own where the system allows one, otherwise (inside a chroot, or where
# a container's profile refuses namespaces) a plain chroot as root, whose two
# bind mounts the test removes whatever the outcome.
# KELO2_PLAIN_CHROOT=1 takes the plain chroot even where a namespace is allowed.
# Usage: empty_root_test.sh ARCHIVE SIM
set -euo pipefail
archive=$(realpath "$1") sim=$(realpath "$2")
source "$(dirname "$0")/support/own_root.sh"
source "$(dirname "$0")/support/small_release.sh"
way=$(own_root_way)
work=$(mktemp -d)
sims=()
cleanup() {
  kill "${sims[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  own_root_remove "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
fail() { echo "FAIL: $*" >&2; exit 1; }

root=$work/root
mkdir -p "$root/dev" "$root/opt"
tar -xzf "$archive" -C "$root/opt"
top=$(cd "$root" && echo opt/*)
exe=/$top/update-firmware
[ -x "$root$exe" ] || fail "the archive holds no update-firmware"
linkage=$(ldd "$root$exe" 2>&1 || true)
[[ "$linkage" == *"not a dynamic executable"* ]] || fail "update-firmware is a dynamic executable: $linkage"

# A small release of the same version, with its manifest written again: the
# repository's carries no images.
release=$root/$top/prebuilt
write_small_release "$release"

# A USB-serial port as the kernel describes it in /sys: its tty class entry,
# the port's device, and the USB device above it with its ids and serial
# number. Its device file is bound to a simulated instrument's terminal below.
usb_port() {
  local name=$1 port=$2 serial=$3
  local usb=devices/pci0000:00/0000:00:14.0/usb1/1-$port
  local tty=$usb/1-$port:1.0/$name/tty/$name
  mkdir -p "$root/sys/$tty" "$root/sys/class/tty"
  printf '1\n' >"$root/sys/$usb/busnum"
  printf '%s\n' "$port" >"$root/sys/$usb/devnum"
  printf '0403\n' >"$root/sys/$usb/idVendor"
  printf '6014\n' >"$root/sys/$usb/idProduct"
  printf 'FTDI\n' >"$root/sys/$usb/manufacturer"
  printf 'KELO-II\n' >"$root/sys/$usb/product"
  printf '%s\n' "$serial" >"$root/sys/$usb/serial"
  ln -s "../../../$name" "$root/sys/$tty/device"
  ln -s "../../$tty" "$root/sys/class/tty/$name"
  touch "$root/dev/$name"
}
usb_port ttyUSB0 2 FT0AAAAA
usb_port ttyUSB1 3 FT0BBBBB

# Two simulated instruments, each printing its terminal on its first line.
terminals=()
for name in a b; do
  exec {out}< <(exec "$sim" --flash "$work/$name.flash" --env "$work/$name.env" \
    --firmware-updates 3 --flash-rate 0 --exit-with-parent </dev/null)
  sims+=($!)
  read -r -t 10 -u "$out" terminal || fail "simulated instrument $name did not start"
  terminals+=("$terminal")
done

# Runs the executable in the empty root with ARGS; its output goes to
# $work/out, both streams together. In a namespace each run binds the two
# terminals in a mount namespace of its own, which ends with it; as plain root
# they are bound once, here, and unbound by cleanup.
if [ "$way" = namespace ]; then
  in_root() {
    unshare --user --map-root-user --mount sh -c '
      root=$1 a=$2 b=$3
      shift 3
      mount --bind "$a" "$root/dev/ttyUSB0" &&
        mount --bind "$b" "$root/dev/ttyUSB1" &&
        exec chroot "$root" "$@"' in_root "$root" "${terminals[@]}" "$exe" "$@" \
      >"$work/out" 2>&1 </dev/null
  }
else
  own_root_mount --bind "${terminals[0]}" "$root/dev/ttyUSB0"
  own_root_mount --bind "${terminals[1]}" "$root/dev/ttyUSB1"
  in_root() { chroot "$root" "$exe" "$@" >"$work/out" 2>&1 </dev/null; }
fi

version=$(sed -n 's/^#define KELO2_PL_VERSION "\(.*\)"/\1/p' "$release/version.h")-$(
  sed -n 's/^#define KELO2_FW_VERSION "\(.*\)"/\1/p' "$release/version.h")
in_root -V || fail "-V ended with status $?: $(cat "$work/out")"
[ "$(cat "$work/out")" = "$version" ] || fail "-V printed $(cat "$work/out")"
# Started through a link, it finds the prebuilt/ beside the file linked to.
mkdir -p "$root/usr/bin"
ln -s "../../$top/update-firmware" "$root/usr/bin/update-firmware"
exe=/usr/bin/update-firmware in_root -V || fail "-V through a link ended with status $?: $(cat "$work/out")"
[ "$(cat "$work/out")" = "$version" ] || fail "-V through a link printed $(cat "$work/out")"
in_root --version || fail "--version ended with status $?: $(cat "$work/out")"
[[ "$(cat "$work/out")" =~ ^update-firmware\ [0-9]+\.[0-9]+\.[0-9]+$ ]] ||
  fail "--version printed $(cat "$work/out")"
in_root --help || fail "--help ended with status $?: $(cat "$work/out")"
grep -q -- "--serial-number SN" "$work/out" || fail "--help printed $(cat "$work/out")"

in_root --list-ports || fail "--list-ports ended with status $?: $(cat "$work/out")"
for port in "ttyUSB0 .*FT0AAAAA" "ttyUSB1 .*FT0BBBBB"; do
  grep -q "^\* /dev/$port" "$work/out" || fail "--list-ports printed $(cat "$work/out")"
done

in_root -w --fast --serial-number FT0BBBBB ||
  fail "the update ended with status $?: $(cat "$work/out")"
tail -n 1 "$work/out" | grep -qx "Update finished" || fail "the update printed $(cat "$work/out")"

kill "${sims[@]}"
wait 2>/dev/null || true
sims=()
"$sim" --check --flash "$work/b.flash" --env "$work/b.env" \
  --image "C00000:$release/cpu0.bin" --image "E00000:$release/cpu1.bin" \
  --image "400000:$release/kelo2.bit.conv" --expect firmware_updates=4 >"$work/verdict" ||
  fail "the instrument with serial number FT0BBBBB was not updated: $(cat "$work/verdict")"
# The other one's flash is still erased and its counter as it was.
"$sim" --check --flash "$work/a.flash" --env "$work/a.env" --expect firmware_updates=3 \
  >"$work/verdict" && [ "$(tr -d '\377' <"$work/a.flash" | wc -c)" = 0 ] ||
  fail "the instrument with serial number FT0AAAAA was written to: $(cat "$work/verdict")"
echo "empty root ($way): ok"
