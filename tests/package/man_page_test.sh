#!/usr/bin/env bash
# The manual page renders without a warning, and its OPTIONS list exactly the
# options of `update-firmware --help`, each with the same value name.
# Usage: man_page_test.sh MAN_PAGE EXE
set -euo pipefail
page=$1 exe=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null) ||
  fail "man could not render $page: $warnings"
[ -z "$warnings" ] || fail "rendering $page warns: $warnings"

# "-p, --port DEVICE" from the help's option lines (the descriptions' own
# lines are indented further).
help_options=$("$exe" --help | sed -nE 's/^ {2,6}(-.*)/\1/p' | sed -E 's/  .*//; s/,//g' | sort)
[ -n "$help_options" ] || fail "no options in the help text"
# The same from the tag lines of the page's OPTIONS (the lines after .TP):
# macro, dashes, fonts and quotes taken off.
page_options=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page" | sed -n '/^\.TP/{n;p}' |
  sed -E 's/^\.[A-Z]+ //; s/\\-/-/g; s/\\f[BIRP]//g; s/[",]//g; s/ +/ /g; s/ $//' | sort)
diff <(echo "$help_options") <(echo "$page_options") >&2 ||
  fail "the options of --help (<) and of the manual page's OPTIONS (>) differ"
echo "manual page: ok ($(wc -l <<<"$help_options") options)"
