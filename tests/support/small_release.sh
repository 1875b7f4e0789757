# shellcheck shell=bash
# Sourced by the tests of the release archives and the package.
#
# release_version DIR prints the version of the release in DIR as
# `update-firmware -V` prints it, "{plogic}-{firmware}" from DIR/version.h (a
# plain one: each definition on a line of its own).
release_version() {
  local pl fw
  pl=$(sed -n 's/^#define KELO2_PL_VERSION "\(.*\)"/\1/p' "$1/version.h")
  fw=$(sed -n 's/^#define KELO2_FW_VERSION "\(.*\)"/\1/p' "$1/version.h")
  echo "$pl-$fw"
}

# write_small_release DIR fills
# the release folder DIR (which holds version.h) with three small random
# images and writes their manifest SHA256SUMS as a release engineer would.
# The byte 0x1A stays out of the images: the boot loader strips it from the
# end of a block that ends in three of them. (Through a file: a pipe into a
# head that ends early would end tr with SIGPIPE, which pipefail counts as a
# failure.)
write_small_release() {
  local dir=$1 random image
  random=$(mktemp)
  head -c 20000 /dev/urandom | tr -d '\032' >"$random"
  for image in cpu0.bin:4000 cpu1.bin:3000 kelo2.bit.conv:9000; do
    head -c "${image#*:}" "$random" >"$dir/${image%:*}"
  done
  rm -f "$random"
  (cd "$dir" && sha256sum version.h cpu0.bin cpu1.bin kelo2.bit.conv >SHA256SUMS)
}
