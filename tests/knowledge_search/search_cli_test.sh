#!/usr/bin/env bash
# The search, statistics, find and agent-rules commands in corvane-cmd as
# built, against tests/peers/fakeprov.py with its Ollama module (bge-m3),
# and corvane-dev knowledge-context for the prompt block of a call start.
set -euo pipefail
CMD=$1
DEV=$2
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../common/waits.sh"
PEERS=$HERE/../peers
WORK=$(mktemp -d)
FAKE_PID=
cleanup() {
  if [[ -n $FAKE_PID ]]; then kill "$FAKE_PID" 2>/dev/null || true; wait "$FAKE_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data
export CORVANE_SECRET_STORE=file:$WORK/secrets
unset CORVANE_DATA_DIR CORVANE_PROVIDER_BASES
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() { [[ "$1" == "$2" ]] || fail "expected [$1], got [$2]"; }
contains() { [[ "$2" == *"$1"* ]] || fail "expected [$1] in [$2]"; }
NO_MODEL='Nu există un model pentru căutarea în documente. Descarcă „Multilingual E5 small” din Modele locale → Căutare documente (sau pornește Ollama cu un model de embeddings / adaugă o cheie API OpenAI; abonamentul ChatGPT nu oferă embeddings); documentul se indexează automat după aceea.'

D=$WORK/d
mkdir -p "$D"
run() { "$CMD" --data-dir "$D" "$@" 2>/dev/null; }
try() { set +e; out=$(run "$@"); rc=$?; set -e; }
db() { sqlite3 "$D/corvane.sqlite" "$@"; }

# A fresh folder, the endpoint on a closed port.
run settings_update '{"patch":{"local_llm_endpoint":"http://127.0.0.1:9"}}' > /dev/null
expect '{"embedding_model":null,"chunk_tokens":200,"storage_bytes":0,"documents":0,"chunks":0}' "$(run knowledge_stats)"
try knowledge_search '{"query":"   "}'
expect 1 "$rc"
expect "{\"code\":\"provider\",\"message\":\"$NO_MODEL\"}" "$out"

# An agent without rules finds nothing, with the endpoint still closed.
STAGE='"stt":{"kind":"cloud","provider":"openai","model":"m","voice":null},"llm":{"kind":"cloud","provider":"openai","model":"m","voice":null},"tts":{"kind":"cloud","provider":"openai","model":"m","voice":null}'
AGENT=$(echo "{$STAGE,\"name\":\"Ana\",\"prompt\":\"Ești recepționera.\",\"first_message\":\"Bună ziua!\"}" |
  "$DEV" agents "$D" put 2>/dev/null | sed -n 's/^{"id":"\([^"]*\)".*/\1/p')
[[ -n $AGENT ]] || fail "agent not stored"
expect '[]' "$(run knowledge_search "{\"query\":\"\",\"agent_id\":\"$AGENT\"}")"
try knowledge_search '{"query":"x","agent_id":"nobody"}'
expect '{"code":"not_found","message":"Agentul nu există."}' "$out"

# Ollama with bge-m3, two documents indexed.
printf '{"routes":[],"settings":{"ollama":{"models":[{"name":"bge-m3:latest","model":"bge-m3:latest","size":10,"details":{"family":"bert","families":["bert"]}}]}}}' > "$WORK/script.json"
/usr/bin/python3 "$PEERS/fakeprov.py" --record "$WORK/fake.log" --script "$WORK/script.json" ollama \
  > "$WORK/fake.out" 2> "$WORK/fake.err" &
FAKE_PID=$!
within 60 grep -q '^READY ' "$WORK/fake.out" 2>/dev/null || true
BASE=$(sed -n 's/^READY //p' "$WORK/fake.out")
[[ -n $BASE ]] || fail "fakeprov did not start"
middle=$(python3 -c 'print("x" * 499 + " tencuitor " + "\\n".join(["y" * 40] * 12) + "z" * 10)')
cat > "$WORK/index.txt" <<EOS
settings_update {"patch":{"local_llm_endpoint":"$BASE"}}
doc_create {"name":"Prețuri vopsit","folder_id":null,"content":"# Prețuri\n\nVopsitul costă 20 lei pe metru."}
wait knowledge:progress {"doc_id":"\${id}","status":"indexed"}
doc_create {"name":"preturi 2024","folder_id":null,"content":"Oferta de iarnă."}
wait knowledge:progress {"doc_id":"\${id}","status":"indexed"}
doc_create {"name":"Lung","folder_id":null,"content":"$middle"}
wait knowledge:progress {"doc_id":"\${id}","status":"indexed"}
EOS
run --script "$WORK/index.txt" > /dev/null || fail "indexing script"
contains '"embedding_model":"bge-m3 · Ollama","chunk_tokens":200' "$(run knowledge_stats)"
try knowledge_search '{"query":"   "}'
expect '{"code":"invalid_input","message":"Scrie o întrebare."}' "$out"
run settings_update '{"patch":{"language":"en"}}' > /dev/null
try knowledge_search '{"query":"   "}'
expect '{"code":"invalid_input","message":"Write a question."}' "$out"
run settings_update '{"patch":{"language":"ro"}}' > /dev/null
hits=$(run knowledge_search '{"query":"Cât costă vopsitul?","limit":1}')
python3 - "$hits" <<'PY' || fail "search hits: $hits"
import json, sys
hits = json.loads(sys.argv[1])
assert len(hits) == 1, hits
h = hits[0]
assert list(h) == ["doc_id", "doc_name", "chunk_idx", "page", "path", "heading", "text", "score"], list(h)
assert h["doc_name"] == "Prețuri vopsit" and h["page"] is None and 0 <= h["score"] <= 1, h
PY

# Rules: a deny then an allow on one document keep the deny.
DOC=$(db "SELECT id FROM documents WHERE name = 'Prețuri vopsit'")
out=$("$CMD" --data-dir "$D" --events agent_set_knowledge "{\"agent_id\":\"$AGENT\",\"rules\":[{\"kind\":\"doc\",\"node_id\":\"$DOC\",\"allow\":false},{\"kind\":\"doc\",\"node_id\":\"$DOC\",\"allow\":true}]}" 2>/dev/null)
contains "event data:changed {\"entity\":\"agents\",\"id\":\"$AGENT\"}" "$out"
contains "{\"id\":\"$AGENT\"" "$out"
expect "$AGENT:$DOC|0" "$(db "SELECT id || '|' || allow FROM knowledge_access WHERE agent_id = '$AGENT'")"

# Find: by name, and a word in the middle of a long text.
NAMED=$(db "SELECT id FROM documents WHERE name = 'preturi 2024'")
expect "[{\"doc_id\":\"$NAMED\",\"in_name\":true,\"snippet\":null}]" "$(run knowledge_find '{"query":"Prețuri 2024"}')"
found=$(run knowledge_find '{"query":"tencuitor"}')
python3 - "$found" <<'PY' || fail "find snippet: $found"
import json, sys
hits = json.loads(sys.argv[1])
assert len(hits) == 1 and not hits[0]["in_name"], hits
s = hits[0]["snippet"]
assert s.startswith("…") and s.endswith("…") and "\n" not in s and " tencuitor " in s, s
PY

# The prompt block of a call start for a pinned document of 7,000 "a".
run doc_create "{\"name\":\"Fix\",\"folder_id\":null,\"content\":\"$(printf 'a%.0s' $(seq 7000))\"}" > /dev/null
PIN=$(db "SELECT id FROM documents WHERE name = 'Fix'")
db "UPDATE documents SET pinned = 1 WHERE id = '$PIN'"
rules="[{\"kind\":\"doc\",\"node_id\":\"$PIN\",\"allow\":true}]"
ro=$(echo "{$STAGE,\"prompt\":\"p\",\"first_message\":\"f\",\"name\":\"A\",\"language\":\"ro-RO\",\"knowledge_access\":$rules}" | "$DEV" knowledge-context "$D" 2>/dev/null)
python3 - "$ro" "$PIN" <<'PY' || fail "ro block: ${ro:0:300}"
import json, sys
c = json.loads(sys.argv[1])
assert c["doc_ids"] == [sys.argv[2]], c["doc_ids"]
b = c["block"]
assert b.startswith("\n\n## Documente de referință (mereu valabile)\nFolosește direct informațiile de mai jos; nu e nevoie să le cauți.\n\n### "), b[:200]
assert b.endswith("a" * 6000 + "\n[…trunchiat]\n"), b[-100:]
PY
en=$(echo "{$STAGE,\"prompt\":\"p\",\"first_message\":\"f\",\"name\":\"A\",\"language\":\"en-US\",\"knowledge_access\":$rules}" | "$DEV" knowledge-context "$D" 2>/dev/null)
contains '## Reference documents (always valid)' "$en"
echo "search cli: ok"
