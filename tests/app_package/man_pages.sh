#!/usr/bin/env bash
# Checks a program's manual page against its --help: every option word
# (--something) and every command word that --help prints must appear in the
# page, so an option cannot be added without its documentation.
#   man_pages.sh PAGE PROGRAM...   (PAGE: roff source, .1 or .1.gz; pairs
#                                   PAGE PROGRAM repeated)
# Command words are the lower-case words that open a line of the help
# indented by two spaces (and the alternatives of a|b|c there), up to the
# first placeholder (upper case, brackets) or the column of the explanation;
# a parenthesised remark opening with "  (" is prose and skipped to its ")".
set -euo pipefail
fail=0
(($# % 2 == 0 && $# > 0)) || {
  echo "usage: man_pages.sh PAGE PROGRAM [PAGE PROGRAM]..." >&2
  exit 2
}

# The words of the page: roff escapes for minus and fonts removed.
page_text() {
  case $1 in
    *.gz) zcat -- "$1" ;;
    *) cat -- "$1" ;;
  esac | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\&//g' -e 's/\\(dq/"/g'
}

help_words() {
  awk '
    {
      line = $0
      while (match(line, /--[a-z][a-z0-9-]*/)) {
        print substr(line, RSTART, RLENGTH)
        line = substr(line, RSTART + RLENGTH)
      }
    }
    /^  \(/ { inremark = 1 }
    inremark { if ($0 ~ /\)[[:space:]]*$/) inremark = 0; next }
    /^  [a-z]/ {
      head = substr($0, 3)
      cut = index(head, "  ")
      if (cut) head = substr(head, 1, cut - 1)
      n = split(head, words, / /)
      for (i = 1; i <= n; ++i) {
        if (words[i] !~ /^[a-z][a-z0-9|-]*$/) break
        m = split(words[i], alts, /\|/)
        for (j = 1; j <= m; ++j) if (alts[j] != "") print alts[j]
      }
    }'
}

while (($#)); do
  page=$1 program=$2
  shift 2
  [ -f "$page" ] || { echo "FAIL: no manual page $page" >&2; fail=1; continue; }
  help=$("$program" --help) || { echo "FAIL: $program --help exit status" >&2; fail=1; continue; }
  text=$(page_text "$page")
  words=$(help_words <<<"$help" | sort -u)
  [ -n "$words" ] || { echo "FAIL: no option found in the help of $program" >&2; fail=1; }
  missing=()
  for w in $words; do
    grep -qE -- "(^|[^a-z0-9-])${w}([^a-z0-9-]|\$)" <<<"$text" || missing+=("$w")
  done
  if ((${#missing[@]})); then
    echo "FAIL: $(basename "$page") lacks what $(basename "$program") --help prints: ${missing[*]}" >&2
    fail=1
  else
    echo "$(basename "$page"): all $(wc -w <<<"$words") words of $(basename "$program") --help: $(tr '\n' ' ' <<<"$words")"
  fi
done
exit $fail
