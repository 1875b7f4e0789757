#!/usr/bin/env bash
# update-firmware.exe under Wine, as a user meets it before any instrument:
# the version report, the help text, usage errors, the serial ports, and
# the failure report when prebuilt\version.h is missing, each with its exit
# status; then the same executable copied with its release into folders whose
# names hold umlauts, Cyrillic and CJK characters; last, a record file that
# cannot be opened. Windows console line ends (CR LF) are part of what is
# checked.
# Usage: program_test.sh WINE_RUN PREFIX UPDATE_EXE   (WINE_RUN is
# scripts/wine-run, PREFIX the Wine prefix it runs the program in)
set -euo pipefail
wine_run=$(realpath "$1") prefix=$(realpath -m "$2") update_exe=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# run DIR ARGS...: runs the program in DIR; sets status, out and err (raw bytes
# in files, so that CR LF stays visible). EXE, when set, is the program to run.
run() {
  local dir=$1
  shift
  status=0
  (cd "$dir" && "$wine_run" "$prefix" "${EXE:-$update_exe}" "$@" </dev/null >"$work/out" 2>"$work/err") ||
    status=$?
}
# The Windows path of a path of this system: Wine's drive Z: is its root.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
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

# One port in two spellings is one port given twice.
run "$work/release" -p COM3 --port '\\.\com3'
[ "$status" = 2 ] || fail "a port given twice ended with status $status"
grep -q $'^update-firmware: error: option \'--port\' given DEVICE \'COM3\' twice\r$' "$work/err" ||
  fail "a port given twice: $(cat "$work/err")"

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
# Folders named in any language: the executable beside its release reads it,
# and a failure names the folder byte for byte, in UTF-8.
for name in Prüfstand Прибор 測試; do
  folder=$work/$name
  mkdir -p "$folder/prebuilt" "$folder/leer"
  cp "$work/release/prebuilt/version.h" "$folder/prebuilt/"
  cp "$update_exe" "$folder/update-firmware.exe"
  EXE=./update-firmware.exe run "$folder" -V
  [ "$status" = 0 ] || fail "-V in $name ended with status $status: $(cat "$work/out" "$work/err")"
  cmp -s "$work/out" <(crlf "7-2.1") || fail "-V in $name printed $(od -c "$work/out")"
  EXE=../update-firmware.exe run "$folder/leer" -V
  [ "$status" = 1 ] || fail "a missing version file in $name ended with status $status"
  expected="Error: [Errno 2] No such file or directory: '$(windows_path "$folder/leer")\prebuilt\version.h'"
  tail -n 1 "$work/out" | cmp -s - <(crlf "$expected") ||
    fail "in $name the failure line is $(tail -n 1 "$work/out" | od -c), expected $expected"
done
# A record file that cannot be opened (a folder of its name) ends the run
# before any port opens, naming the file and the system's reason.
mkdir "$work/release/records.jsonl"
run "$work/release" -w -p COM9 --record records.jsonl
[ "$status" = 1 ] || fail "a record file that cannot be opened ended with status $status"
out=$(tr -d '\r' <"$work/out")
[[ "$out" == "Updating KELO-II firmware..."$'\n'"Traceback (most recent call last):"* ]] ||
  fail "a record file that cannot be opened: $out"
grep -q $'^Error: Cannot open the record file records.jsonl: Permission denied\r$' "$work/out" ||
  fail "a record file that cannot be opened: $out"
[[ "$out" != *"Using serial device"* ]] || fail "the port was opened before the record file: $out"
echo "update-firmware.exe under Wine: ok"
