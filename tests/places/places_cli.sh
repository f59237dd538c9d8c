#!/usr/bin/env bash
# corvane-dev places / place-hints / gazetteer on the embedded gazetteer.
set -euo pipefail
dev=$1
fail() { echo "FAIL: $*"; exit 1; }

out=$("$dev" places 'Tg Mures')
[[ "$out" == "REZULTAT: sigur. Târgu Mureș — municipiu, reședința județului Mureș."$'\n'"Județul este Mureș: nu-l mai întreba." ]] \
  || fail "places 'Tg Mures': $out"

out=$("$dev" places Bucuresti)
[[ "$out" == "REZULTAT: sigur. București — capitala (municipiul București; nu are județ, are sectoarele 1–6)."$'\n'"Bucureștiul nu are județ: nu întreba de județ (cel mult sectorul, dacă adresa îl cere)." ]] \
  || fail "places Bucuresti: $out"

out=$("$dev" places --judet Mehedinti Severin)
[[ "$out" == "REZULTAT: sigur. Drobeta-Turnu Severin"* ]] || fail "places --judet Mehedinti Severin: $out"

first=$("$dev" place-hints 400 '' | head -n 1)
[[ "$first" == "București" ]] || fail "place-hints 400 '': $first"

out=$("$dev" gazetteer)
grep -q '^counties: 42$' <<<"$out" || fail "gazetteer: $out"
grep -q '^localities: 13910$' <<<"$out" || fail "gazetteer: $out"
grep -q '^build time: ' <<<"$out" || fail "gazetteer: $out"

if "$dev" places >/dev/null 2>&1; then fail "places without a query succeeded"; fi
if "$dev" place-hints x y >/dev/null 2>&1; then fail "place-hints with a bad budget succeeded"; fi
echo ok
