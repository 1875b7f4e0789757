#!/usr/bin/env bash
# What needs a console, run where Wine gives a program one: on a
# pseudo-terminal that script(1) makes, as a program in a console window.
# First the unit tests of the console check and of UTF-8 text on a console
# (KELO2_TEST_CONSOLE makes a missing console a failure instead of a skipped
# test; the tests' XML report shows that they ran); then update-firmware.exe
# in a folder named with umlauts, Cyrillic and CJK characters, whose failure
# names that folder on the screen as it is. Started there alone, the program
# is the only process on its console, as when Explorer starts it: whatever the
# outcome it ends with Windows' "Press any key to continue" and waits for the
# key, which the terminal is given; started through cmd /c, which shares the
# console as a Command Prompt does, it does not wait.
# Usage: terminal_test.sh WINE_RUN PREFIX UNIT_TESTS_EXE UPDATE_EXE   (WINE_RUN
# is scripts/wine-run, PREFIX the Wine prefix it runs the programs in)
set -euo pipefail
wine_run=$(realpath "$1") prefix=$(realpath -m "$2") unit_tests=$(realpath "$3")
update_exe=$(realpath "$4")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# on_a_terminal LOG COMMAND...: runs the command on a terminal wide enough for
# a failure line, its screen in LOG; gives its status. One key is typed on
# the terminal, for a program that waits for it.
on_a_terminal() {
  local log=$1
  shift
  printf x | script --quiet --return \
    --command "stty cols 300 rows 50; $(printf '%q ' "$@")" /dev/null >"$log" 2>&1
}
# Wine's console draws the text with escape sequences; without them it is
# readable.
screen() { sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$1"; }

tests=(StandardStreams/Terminal.IsATerminalOnAConsole/output
  StandardStreams/Terminal.IsATerminalOnAConsole/error Utf8Console.ShowsUtf8TextAsItIs)
# Wine's drive Z: is the root of the file system.
report="Z:${work//\//\\}\\report.xml"
KELO2_TEST_CONSOLE=1 on_a_terminal "$work/log" "$wine_run" "$prefix" "$unit_tests" \
  "--gtest_filter=$(IFS=:; echo "${tests[*]}")" "--gtest_output=xml:$report" ||
  fail "the console tests failed on a terminal: $(screen "$work/log")"
[ -f "$work/report.xml" ] || fail "the unit tests wrote no report"
for test in "${tests[@]}"; do
  grep -q "<testcase name=\"${test#*.}\"[^>]* result=\"completed\"" "$work/report.xml" ||
    fail "$test did not run: $(cat "$work/report.xml")"
done

folder=$work/Prüfstand-Прибор-測試
mkdir "$folder"
status=0
(cd "$folder" && on_a_terminal "$work/log" "$wine_run" "$prefix" "$update_exe" -V) || status=$?
[ "$status" = 1 ] || fail "a missing version file ended with status $status: $(screen "$work/log")"
expected="Error: [Errno 2] No such file or directory: 'Z:${folder//\//\\}\\prebuilt\\version.h'"
screen "$work/log" | tr -d '\r' | grep -qxF "$expected" ||
  fail "the screen does not show $expected: $(screen "$work/log")"

# The last line of the screen that is not empty.
last_line() { screen "$1" | tr -d '\r' | grep -v '^ *$' | tail -n 1; }
[[ "$(last_line "$work/log")" == "Press any key to continue"* ]] ||
  fail "alone on its console, a failure does not wait for a key: $(screen "$work/log")"
release=$work/release
mkdir -p "$release/prebuilt"
printf '#define KELO2_FW_VERSION "2.1"\n#define KELO2_PL_VERSION "7"\n' >"$release/prebuilt/version.h"
# ARGS... and the status each ends with, alone on the console: -w does not
# keep the window from staying open.
while read -r expected_status args; do
  status=0
  # shellcheck disable=SC2086
  (cd "$release" && on_a_terminal "$work/log" "$wine_run" "$prefix" "$update_exe" $args) ||
    status=$?
  [ "$status" = "$expected_status" ] ||
    fail "alone on its console, $args ended with status $status: $(screen "$work/log")"
  [[ "$(last_line "$work/log")" == "Press any key to continue"* ]] ||
    fail "alone on its console, $args does not wait for a key: $(screen "$work/log")"
done <<'CASES'
0 -V
0 -w -V
0 --help
2 --bogus
CASES
status=0
(cd "$release" && on_a_terminal "$work/log" "$wine_run" "$prefix" cmd /c \
  "Z:${update_exe//\//\\}" -V) || status=$?
[ "$status" = 0 ] || fail "through cmd /c, -V ended with status $status: $(screen "$work/log")"
screen "$work/log" | tr -d '\r' | grep -q '7-2\.1$' ||
  fail "through cmd /c, -V does not show the version: $(screen "$work/log")"
! screen "$work/log" | grep -q "Press any key" ||
  fail "through cmd /c, -V waits for a key: $(screen "$work/log")"
echo "the console under Wine on a terminal: ok"
