#!/usr/bin/env bash
# The bash completion, sourced into a shell without the bash-completion
# package, completes every option of `update-firmware --help`, a shortened
# option, the suggested rates of --baud, files for --record and the values of
# options given with "=". Usage: completion_test.sh COMPLETION_FILE EXE
set -euo pipefail
completion=$1 exe=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=/dev/null
source "$completion"
[ "$(complete -p update-firmware)" = "complete -F _update_firmware update-firmware" ] ||
  fail "update-firmware's completion is not _update_firmware"

# Completes the words given, the last one being typed; prints COMPREPLY sorted.
complete_words() {
  COMP_WORDS=(update-firmware "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _update_firmware
  [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | sort
}

options=$("$exe" --help | sed -nE 's/^ {2,6}(-.*)/\1/p' | grep -oE -- '(^|, )-{1,2}[A-Za-z][a-z-]*' | sed 's/^, //')
[ -n "$options" ] || fail "no options in the help text"
offered=$(complete_words "")
for option in $options; do
  grep -qxF -- "$option" <<<"$offered" || fail "$option is not offered; offered: $offered"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/records.jsonl" "$work/other"
cd "$work"
# Words typed (as readline splits them: "--baud=4" is "--baud = 4") |
# completions expected, one per line.
while IFS='|' read -r words expected; do
  read -ra typed <<<"$words"
  [ "${words: -1}" != " " ] || typed+=("")
  got=$(complete_words "${typed[@]}")
  [ "$got" = "$(printf '%b' "$expected")" ] || fail "completing '$words' gave $(printf %q "$got"), expected $expected"
done <<'CASES'
--ba|--baud
--only|--only-changed
--ver|--verbose\n--verify\n--version
--baud 3|3000000
--baud = 4|4000000
--record rec|records.jsonl
--record = rec|records.jsonl
--record =|other\nrecords.jsonl
-p /nonexistent/|
CASES
echo "bash completion: ok ($(wc -w <<<"$options") options)"
