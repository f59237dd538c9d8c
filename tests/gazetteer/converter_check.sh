#!/usr/bin/env bash
# The converter regenerates data/gazetteer/localitati.tsv byte for byte, and
# the file has the shape the program expects: 7 comment lines, 42 county
# lines, 13,910 locality lines.
set -euo pipefail
repo=$1
src=$2
if [[ ! -d "$src" ]]; then
  echo "SIRUTA source folder $src is absent: skipped"
  exit 77
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
/usr/bin/python3 "$repo/tools/gazetteer/siruta_to_tsv.py" "$src" > "$out"
cmp "$out" "$repo/data/gazetteer/localitati.tsv"
comments=$(grep -c '^#' "$out")
counties=$(grep -c $'^J\t' "$out")
lines=$(wc -l < "$out")
[[ $comments -eq 7 ]] || { echo "comment lines: $comments"; exit 1; }
[[ $counties -eq 42 ]] || { echo "county lines: $counties"; exit 1; }
[[ $((lines - comments - counties)) -eq 13910 ]] || { echo "locality lines: $((lines - comments - counties))"; exit 1; }
echo "converter output matches the committed gazetteer"
