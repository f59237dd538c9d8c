#!/usr/bin/env bash
# corvane-dev vault on a file store: prints the mask, files are mode 600.
set -euo pipefail
dev="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
out=$("$dev" vault --store "file:$dir/s" set provider:openai sk-0123456789 2>/dev/null)
[[ "$out" == "••••6789" ]] || { echo "unexpected output: $out"; exit 1; }
[[ $(stat -c %a "$dir/s") == 700 ]] || { echo "folder mode $(stat -c %a "$dir/s")"; exit 1; }
for f in "$dir"/s/*; do
  [[ $(stat -c %a "$f") == 600 ]] || { echo "mode of $f: $(stat -c %a "$f")"; exit 1; }
done
known=$("$dev" vault --store "file:$dir/s" known provider:openai 2>/dev/null)
[[ "$known" == "••••6789" ]] || { echo "known gave: $known"; exit 1; }
[[ $("$dev" vault --store "file:$dir/s" list 2>/dev/null) == provider:openai ]] || { echo "list wrong"; exit 1; }
"$dev" vault --store "file:$dir/s" delete provider:openai 2>/dev/null
[[ -z $("$dev" vault --store "file:$dir/s" list 2>/dev/null) ]] || { echo "list not empty"; exit 1; }
if "$dev" vault --store "file:$dir/s" set provider:openai "••••6789" 2>/dev/null; then
  echo "a masked value was accepted"; exit 1
fi
echo ok
