#!/usr/bin/env bash
# The Debian package on a fresh Debian 12 root (debootstrap's minbase, from the
# mirror of the machine's apt settings): apt installs it without the network
# (it depends on nothing), `update-firmware -V` run from another folder prints
# the release's version alone, --help works; given the package of another
# release, apt installs it over the first as an upgrade and -V prints its
# release; and a purge leaves the root's files as they were before the
# install (apt's and dpkg's own state aside). Needs root (through sudo);
# works inside a chroot too. The root's /proc is unmounted, and any mount
# debootstrap left, whatever the outcome.
# Usage: deb_install_test.sh DEB RELEASE_DIR [NEXT_DEB NEXT_RELEASE_DIR]
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || fail "this test needs root, or sudo to become root"
  exec sudo -- bash "$0" "$@"
fi
deb=$(realpath "$1") release_dir=$(realpath "$2")
source "$(dirname "$0")/../support/own_root.sh"
source "$(dirname "$0")/../support/small_release.sh"

work=$(mktemp -d)
root=$work/root
trap 'own_root_remove "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT) $(IDENTIFIER)' |
  awk '$2 !~ /-/ && $3 == "main" && $4 == "Packages" { print $1; exit }')
[ -n "$mirror" ] || fail "no Debian mirror with a main component in the machine's apt settings"
start=$SECONDS
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -n 20 "$work/debootstrap.log" >&2; fail "debootstrap from $mirror failed"; }
debootstrapped=$SECONDS
own_root_mount -t proc proc "$root/proc"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
# apt without a pseudo-terminal for dpkg, which the root has none of.
apt=(apt-get -q -o Dpkg::Use-Pty=0)
name=$(basename "$deb")
cp "$deb" "$root/tmp/$name"
[ $# -lt 4 ] || cp "$3" "$root/tmp/$(basename "$3")"

# Every path with its type and mode, apt's and dpkg's own state left out.
files() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./var/lib/dpkg -o -path ./var/lib/apt \
    -o -path ./var/cache/apt -o -path ./var/cache/debconf -o -path ./var/log \) -prune \
    -o -printf '%p %y %m\n' | sort)
}
files >"$work/before"

in_root "${apt[@]}" install -y "/tmp/$name" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "apt-get install ./$name failed"; }
expected=$(release_version "$release_dir")
out=$(in_root sh -c 'cd /var && TERM=dumb update-firmware -V') || fail "update-firmware -V ended with status $?: $out"
[ "$out" = "$expected" ] || fail "update-firmware -V printed $(printf %q "$out"), expected $expected"
out=$(in_root sh -c 'cd / && TERM=dumb update-firmware --help') || fail "update-firmware --help ended with status $?"
grep -q '^usage: update-firmware ' <<<"$out" || fail "update-firmware --help printed $out"
for file in /usr/lib/udev/rules.d/60-kelo2-update.rules /usr/share/man/man1/update-firmware.1.gz \
  /usr/share/bash-completion/completions/update-firmware /usr/share/doc/kelo2-update/copyright; do
  [ -f "$root$file" ] || fail "$file is not installed"
done

# The package of another release: apt takes it as the upgrade it is, where a
# package of the same version would be "already the newest version".
if [ $# -ge 4 ]; then
  next=$(basename "$3")
  in_root "${apt[@]}" install -y "/tmp/$next" >"$work/upgrade.log" 2>&1 ||
    { cat "$work/upgrade.log" >&2; fail "apt-get install ./$next over $name failed"; }
  grep -q '^1 upgraded, 0 newly installed' "$work/upgrade.log" ||
    { cat "$work/upgrade.log" >&2; fail "apt-get install ./$next did not upgrade $name"; }
  expected=$(release_version "$4")
  out=$(in_root sh -c 'cd /var && TERM=dumb update-firmware -V') || fail "update-firmware -V ended with status $?: $out"
  [ "$out" = "$expected" ] || fail "after the upgrade update-firmware -V printed $(printf %q "$out"), expected $expected"
fi

in_root "${apt[@]}" purge -y kelo2-update >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log" >&2; fail "apt-get purge kelo2-update failed"; }
files >"$work/after"
diff "$work/before" "$work/after" >&2 || fail "the purge left the root's files changed (< before, > after)"
echo "fresh Debian 12 root: ok (debootstrap $((debootstrapped - start)) s, the rest $((SECONDS - debootstrapped)) s)"
