#!/usr/bin/env bash
# agent_preview_texts through corvane-cmd on a data folder whose settings
# name the zone and the interface language.
set -euo pipefail
cmd="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export HOME=$dir/home XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data
unset CORVANE_DATA_DIR
"$cmd" --data-dir "$dir/d" settings_update '{"patch":{"timezone":"Europe/Bucharest","language":"ro"}}' >/dev/null
S='{"kind":"cloud","provider":"openai","model":"m"}'
out=$("$cmd" --data-dir "$dir/d" agent_preview_texts '{"agent":{"name":"Ana","stt":'"$S"',"llm":'"$S"',"tts":'"$S"',"prompt":"{{salut}}, {{Nume_Agent}}. E {{moment}}.","first_message":"Bună {{x}}","advanced":{"greeting_morning_until":"24:00"}},"at_ms":1737162000000}')
for want in '"prompt":"Bună seara, Ana. E noapte."' \
  '"time_line":"Data și ora locală: sâmbătă, 18 ianuarie 2025, ora 03:00 (Europe/Bucharest); momentul zilei: noapte — salutul potrivit acum este „Bună seara”.\n"' \
  '"issues":[{"field":"first_message","pos":5,"message":"Variabilă necunoscută: {{x}}. Rămâne ca text."}]'; do
  [[ "$out" == *"$want"* ]] || { echo "missing $want in: $out"; exit 1; }
done
echo ok
