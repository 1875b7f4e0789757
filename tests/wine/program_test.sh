#!/usr/bin/env bash
# update-firmware.exe under Wine, as a user meets it before any instrument:
# the version report, the help text, a usage error, the serial ports, and
# the failure report when prebuilt\version.h is missing, each with its exit
# status. Windows console line ends (CR LF) are part of what is checked.
# Usage: program_test.sh WINE_RUN PREFIX UPDATE_EXE   (WINE_RUN is
# scripts/wine-run, PREFIX the Wine prefix it runs the program in)
set -euo pipefail
wine_run=$(realpath "$1") prefix=$(realpath -m "$2") update_exe=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# run DIR ARGS...: runs the program in DIR; sets status, out and err (raw bytes
# in files, so that CR LF stays visible).
run() {
  local dir=$1
  shift
  status=0
  (cd "$dir" && "$wine_run" "$prefix" "$update_exe" "$@" </dev/null >"$work/out" 2>"$work/err") ||
    status=$?
}
crlf() { printf '%s\r\n' "$@"; }

mkdir -p "$work/release/prebuilt" "$work/empty"
printf '#define KELO2_FW_VERSION "2.1"\n#define KELO2_PL_VERSION "7"\n' \
  >"$work/release/prebuilt/version.h"

run "$work/release" -V
[ "$status" = 0 ] || fail "-V ended with status $status"
cmp -s "$work/out" <(crlf "7-2.1") || fail "-V printed $(od -c "$work/out")"
[ ! -s "$work/err" ] || fail "-V wrote to standard error: $(cat "$work/err")"

run "$work/release" --help
[ "$status" = 0 ] || fail "--help ended with status $status"
head -c 31 "$work/out" | cmp -s - <(printf 'usage: update-firmware [-h] [-V') ||
  fail "--help printed $(cat "$work/out")"
grep -q $'  -V, --firmware-version  Print embedded firmware version\r$' "$work/out" ||
  fail "--help lacks the -V line: $(cat "$work/out")"

run "$work/release" --bogus
[ "$status" = 2 ] || fail "a usage error ended with status $status"
[ ! -s "$work/out" ] || fail "a usage error wrote to standard output: $(cat "$work/out")"
grep -q $'^update-firmware: error: unrecognized option \'--bogus\'\r$' "$work/err" ||
  fail "usage error: $(cat "$work/err")"

# The ports Wine knows, without a release and without waiting for Enter.
run "$work/empty" --list-ports
[ "$status" = 0 ] || fail "--list-ports ended with status $status: $(cat "$work/out")"
[ ! -s "$work/err" ] || fail "--list-ports wrote to standard error: $(cat "$work/err")"
last=$(tail -n 1 "$work/out")
[[ "$last" == $'No serial ports found\r' ||
  "$last" == $'No port carries the instrument\'s signature 0403:6014\r' ||
  "$last" == $'* marks a port with the instrument\'s signature 0403:6014\r' ]] ||
  fail "--list-ports printed $(cat "$work/out")"

run "$work/empty" -V
[ "$status" = 1 ] || fail "a missing version file ended with status $status"
out=$(tr -d '\r' <"$work/out")
[[ "$out" == "Traceback (most recent call last):"$'\n'* ]] || fail "no trace: $out"
last=$(tail -n 1 <<<"$out")
[[ "$last" == "Error: [Errno 2] No such file or directory: '"*'\empty\prebuilt\version.h'"'" ]] ||
  fail "unexpected failure line: $last"
[ "$(tail -n 2 <<<"$out" | head -n 1)" = "" ] || fail "no empty line before the Error line: $out"
echo "update-firmware.exe under Wine: ok"
