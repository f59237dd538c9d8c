#!/usr/bin/env bash
# corvane-dev agents and numbers on a fresh data folder: write, read back,
# assign, refuse bad input, delete.
set -euo pipefail
dev="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
stage='{"kind":"cloud","provider":"openai","model":"m","voice":null}'
agent=$(printf '{"name":"Recepție","stt":%s,"llm":%s,"tts":%s}' "$stage" "$stage" "$stage" |
  "$dev" agents "$dir/data" put 2>/dev/null)
id=$(sed -E 's/^\{"id":"([^"]+)".*/\1/' <<<"$agent")
[[ ${#id} == 36 ]] || { echo "no agent id in: $agent"; exit 1; }
[[ $("$dev" agents "$dir/data" list 2>/dev/null | wc -l) == 1 ]] || { echo "list wrong"; exit 1; }
"$dev" agents "$dir/data" get "$id" 2>/dev/null | grep -q '"name":"Recepție"' || { echo "get wrong"; exit 1; }
"$dev" agents "$dir/data" status "$id" paused 2>/dev/null | grep -q '"status":"paused"' || { echo "status"; exit 1; }
bad=$(printf '{"name":"X","stt":%s,"llm":%s,"tts":%s,"tools":[{"id":"t","kind":"http","name":"1st","url":"https://x.test"}]}' \
  "$stage" "$stage" "$stage")
if "$dev" agents "$dir/data" put <<<"$bad" 2>/dev/null; then echo "a bad tool name was stored"; exit 1; fi

num=$("$dev" numbers "$dir/data" import-twilio PN1 +40213001122 " Recepție " 2>/dev/null)
nid=$(sed -E 's/^\{"id":"([^"]+)".*/\1/' <<<"$num")
grep -q '"label":"Recepție"' <<<"$num" || { echo "label not trimmed: $num"; exit 1; }
printf '{"agent_id":"%s","fallback_number":"0040 722 000 111"}' "$id" | "$dev" numbers "$dir/data" update "$nid" 2>/dev/null |
  grep -q '"fallback_number":"+40722000111","status":"active"' || { echo "update wrong"; exit 1; }
if "$dev" numbers "$dir/data" import-twilio PN2 0722000111 2>/dev/null; then echo "a national number was imported"; exit 1; fi
"$dev" agents "$dir/data" stats "$id" days7 2>/dev/null | grep -q '"period":"days7","bucket":"day"' || { echo "stats"; exit 1; }
"$dev" agents "$dir/data" delete "$id" >/dev/null 2>&1
"$dev" numbers "$dir/data" get "$nid" 2>/dev/null | grep -q '"agent_id":null.*"status":"unassigned"' || { echo "number kept its agent"; exit 1; }
"$dev" numbers "$dir/data" delete "$nid" >/dev/null 2>&1
[[ -z $("$dev" numbers "$dir/data" list 2>/dev/null) ]] || { echo "numbers left"; exit 1; }
echo ok
