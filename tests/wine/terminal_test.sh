#!/usr/bin/env bash
# What needs a console, run where Wine gives a program one: on a
# pseudo-terminal that script(1) makes, as a program in a console window.
# First the unit tests of the console check and of UTF-8 text on a console
# (KELO2_TEST_CONSOLE makes a missing console a failure instead of a skipped
# test; the tests' XML report shows that they ran); then update-firmware.exe
# in a folder named with umlauts, Cyrillic and CJK characters, whose failure
# names that folder on the screen as it is.
# Usage: terminal_test.sh WINE_RUN PREFIX UNIT_TESTS_EXE UPDATE_EXE   (WINE_RUN
# is scripts/wine-run, PREFIX the Wine prefix it runs the programs in)
set -euo pipefail
wine_run=$(realpath "$1") prefix=$(realpath -m "$2") unit_tests=$(realpath "$3")
update_exe=$(realpath "$4")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# on_a_terminal LOG COMMAND...: runs the command on a terminal wide enough for
# a failure line, its screen in LOG; gives its status.
on_a_terminal() {
  local log=$1
  shift
  script --quiet --return --command "stty cols 300 rows 50; $(printf '%q ' "$@")" /dev/null \
    </dev/null >"$log" 2>&1
}
# Wine's console draws the text with escape sequences; without them it is
# readable.
screen() { sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$1"; }

tests=(Terminal.ErrorStreamIsATerminalOnAConsole Utf8Console.ShowsUtf8TextAsItIs)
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
echo "the console under Wine on a terminal: ok"
