#!/usr/bin/env bash
# corvane-dev llm --backup against the chat-completions fake: an answer that
# fails after its first sentence goes on on the backup without the repeat,
# and a primary without its key starts on the backup; the switches follow
# the items.
set -euo pipefail
. "$(dirname "$0")/../common/waits.sh"
dev="$1"
peers="$2"
work=$(mktemp -d)
pid=""
cleanup() {
  if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cat > "$work/script.json" <<'JSON'
{"routes": [], "settings": {"openai_chat": {"answers": {
  "m1": {"text": ["Bună ziua. ", "Cu ce", " vă"], "error_after": 3, "error_message": "boom"},
  "m2": {"text": ["Bună ziua! ", "Vă pot ajuta cu o programare?"]}}}}}
JSON
/usr/bin/python3 "$peers/fakeprov.py" --record "$work/log" --script "$work/script.json" openai_chat \
  > "$work/out" 2> "$work/err" &
pid=$!
within 60 grep -q '^READY ' "$work/out" 2>/dev/null || true
base=$(sed -n 's/^READY //p' "$work/out")
[[ -n "$base" ]] || { echo "the fake server did not start"; cat "$work/err"; exit 1; }

export CORVANE_SECRET_STORE=memory
export CORVANE_PROVIDER_BASES="{\"local_openai\":\"$base/v1\"}"

expect() {
  local name="$1" want="$2" got="$3"
  if [[ "$got" != "$want" ]]; then
    echo "$name:"; echo "--- want"; echo "$want"; echo "--- got"; echo "$got"; exit 1
  fi
}

got=$("$dev" llm --lang en --backup local_openai/m2 local_openai m1 salut 2>/dev/null | sed 's/^done: stop.*/done: stop/')
expect "continued answer" "text: Bună ziua. 
text: Vă pot ajuta cu o programare?
done: stop
switch: llm local_openai/m1 -> local_openai/m2 [provider] The model returned an error: boom" "$got"

# The backup's request ends with what was said and the Romanian note.
/usr/bin/python3 - "$work/log" <<'PY'
import json, sys
chats = [json.loads(l) for l in open(sys.argv[1]) if '"/v1/chat/completions"' in l]
chats = [c for c in chats if c.get("path") == "/v1/chat/completions"]
assert len(chats) == 2, chats
m = chats[1]["json"]
assert m["model"] == "m2", m["model"]
tail = m["messages"][-2:]
assert tail[0] == {"role": "assistant", "content": "Bună ziua."}, tail[0]
assert tail[1]["role"] == "user" and tail[1]["content"].startswith("[Notă de sistem: răspunsul tău de mai sus"), tail[1]
PY

got=$("$dev" llm --lang en --backup local_openai/m2 anthropic claude-x salut 2>/dev/null | sed 's/^done: stop.*/done: stop/')
expect "primary without key" "text: Bună ziua! 
text: Vă pot ajuta cu o programare?
done: stop
switch: llm anthropic/claude-x -> local_openai/m2 [missing_key] The key for Anthropic is missing" "$got"

if "$dev" llm --backup local_openai local_openai m1 salut >/dev/null 2>&1; then echo "a backup without a model was accepted"; exit 1; fi
echo ok
