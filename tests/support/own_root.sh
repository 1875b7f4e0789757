# shellcheck shell=bash
# Sourced by the tests that make a root of their own (bash, set -euo pipefail).
# own_root_way tells how this system lets the test enter such a root;
# own_root_mount mounts into it and notes the mount; own_root_remove unmounts
# whatever is mounted under the work folder and removes the folder, but only
# once nothing is mounted there any more. Call own_root_remove from the test's
# EXIT trap, so that nothing stays mounted whatever the outcome.
set -euo pipefail

# Prints "namespace" when an unprivileged user and mount namespace can be had
# (the kernel refuses one to a process whose root is a chroot, and container
# runtimes' default profiles refuse it too), else "chroot" when running as
# root; otherwise fails with a line that says what is needed.
# KELO2_PLAIN_CHROOT=1 skips the namespace.
own_root_way() {
  if [ "${KELO2_PLAIN_CHROOT:-0}" != 1 ] && unshare --user --map-root-user true 2>/dev/null; then
    echo namespace
  elif [ "$(id -u)" -eq 0 ]; then
    echo chroot
  else
    echo "FAIL: this test needs user namespaces (unshare --user --map-root-user) or root" >&2
    return 1
  fi
}

own_root_mounts=()
# Runs mount with ARGS, whose last is the mount point, and notes that point.
own_root_mount() {
  mount "$@" || {
    echo "FAIL: mount $* failed: this test needs root that may mount (CAP_SYS_ADMIN)" >&2
    return 1
  }
  own_root_mounts+=("${!#}")
}

# Mount points at or under DIR, deepest first (from /proc/self/mountinfo).
own_root_mounted_under() {
  local points
  points=$(findmnt -rn -o TARGET) || return 1
  awk -v dir="$1" 'index($0, dir "/") == 1 || $0 == dir' <<<"$points" | sort -r
}

# Unmounts what own_root_mount mounted, latest first, then anything else
# mounted under WORK (debootstrap mounts in its target too); removes WORK once
# nothing there is mounted, and otherwise leaves it and fails.
own_root_remove() {
  local work i point left
  work=$(realpath -m "$1")
  for ((i = ${#own_root_mounts[@]} - 1; i >= 0; i--)); do
    point=${own_root_mounts[i]}
    if mountpoint -q "$point"; then umount "$point" || umount -l "$point" || true; fi
  done
  own_root_mounts=()
  left=$(own_root_mounted_under "$work") || left="(the mount table cannot be read)"
  while IFS= read -r point; do
    [ "${point:0:1}" = / ] || continue
    umount "$point" || umount -l "$point" || true
  done <<<"$left"
  left=$(own_root_mounted_under "$work") || left="(the mount table cannot be read)"
  if [ -n "$left" ]; then
    echo "FAIL: still mounted under $work, which is left in place: ${left//$'\n'/ }" >&2
    return 1
  fi
  rm -rf --one-file-system "$work"
}
