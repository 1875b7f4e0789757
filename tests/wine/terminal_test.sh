#!/usr/bin/env bash
# The unit test of the console check, run where Wine gives the program a
# console: on a pseudo-terminal that script(1) makes, as a program in a
# console window. KELO2_TEST_CONSOLE makes a missing console a failure
# instead of a skipped test; the test's XML report shows that it ran.
# Usage: terminal_test.sh WINE_RUN PREFIX UNIT_TESTS_EXE   (WINE_RUN is
# scripts/wine-run, PREFIX the Wine prefix it runs the program in)
set -euo pipefail
wine_run=$(realpath "$1") prefix=$(realpath -m "$2") unit_tests=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

test_name=ErrorStreamIsATerminalOnAConsole
# Wine's drive Z: is the root of the file system.
report="Z:${work//\//\\}\\report.xml"
command=$(printf '%q ' "$wine_run" "$prefix" "$unit_tests" \
  "--gtest_filter=Terminal.$test_name" "--gtest_output=xml:$report")
if ! KELO2_TEST_CONSOLE=1 script --quiet --return --command "$command" /dev/null \
  </dev/null >"$work/log" 2>&1; then
  # Wine's console draws the text with escape sequences; without them it is
  # readable, if short of blanks.
  fail "the console test failed on a terminal: $(sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/log")"
fi
[ -f "$work/report.xml" ] || fail "the unit tests wrote no report"
grep -q "<testcase name=\"$test_name\"[^>]* result=\"completed\"" "$work/report.xml" ||
  fail "the console test did not run: $(cat "$work/report.xml")"
echo "the console check under Wine on a terminal: ok"
