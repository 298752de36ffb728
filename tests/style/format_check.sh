#!/usr/bin/env bash
# Checks that every C and C++ source of the tree is laid out as .clang-format
# says; names the files that are not (fix with clang-format -i FILE).
set -uo pipefail
clang_format=$1 root=$2
cd "$root" || exit 2
mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp' | grep -v '/seeds/')
((${#files[@]})) || { echo "no sources found under $root"; exit 2; }
# One run over all files; each place that differs is reported as
# FILE:LINE:COL: error: code should be clang-formatted.
report=$("$clang_format" --dry-run --Werror "${files[@]}" 2>&1)
status=$?
if ((status != 0)); then
  grep -E ': error:' <<<"$report" | cut -d: -f1 | sort -u | sed 's/^/not formatted: /'
  exit 1
fi
echo "${#files[@]} sources formatted"
