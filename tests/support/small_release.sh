# shellcheck shell=bash
# Sourced by the tests of the release archives. write_small_release DIR fills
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
