#!/usr/bin/env bash
# corvane-dev split: one spoken piece per line, the end-of-text piece last.
set -euo pipefail
out=$("$1" split 'Dl. Popescu vă sună mâine. Str. Mihai Eminescu nr. 5. Da.')
expected=$'Dl. Popescu vă sună mâine.\nStr. Mihai Eminescu nr. 5.\nDa.'
[[ "$out" == "$expected" ]] || { echo "got: $out"; exit 1; }
echo ok
