#!/usr/bin/env bash
# The webhook test from a shell (corvane-cmd against a data folder) and an
# agent HTTP tool run by corvane-dev, both against the loopback recorder.
set -euo pipefail
CMD=$1
DEV=$2
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../common/waits.sh"
WORK=$(mktemp -d)
PEER=
cleanup() {
  [[ -n $PEER ]] && kill "$PEER" 2>/dev/null && wait "$PEER" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data
unset CORVANE_DATA_DIR
fail() { echo "FAIL: $*" >&2; exit 1; }

cat > "$WORK/script.json" <<'JSON'
{"routes": [
  {"method": "POST", "path": "/end", "status": 500, "text": "boom"},
  {"method": "GET", "path": "/before", "text": "context"}
]}
JSON
/usr/bin/python3 "$HERE/../peers/recorder.py" --record "$WORK/record.log" --script "$WORK/script.json" > "$WORK/ready" &
PEER=$!
within 20 grep -q READY "$WORK/ready" 2>/dev/null || true
BASE=$(sed -n 's/^READY //p' "$WORK/ready")
[[ -n $BASE ]] || fail "recorder did not start"

D=$WORK/d
STAGE='"stt":{"kind":"cloud","provider":"openai","model":"m","voice":null},"llm":{"kind":"cloud","provider":"openai","model":"m","voice":null},"tts":{"kind":"cloud","provider":"openai","model":"m","voice":null}'
agent=$(echo "{$STAGE,\"name\":\"Hook\",\"webhooks\":{\"pre_call_url\":\"$BASE/before?n={numar}\",\"post_call_url\":\"$BASE/end\",\"fields\":{\"transcript\":true,\"summary\":false,\"extracted\":false,\"recording\":false,\"duration\":false,\"cost\":false}}}" |
  "$DEV" agents "$D" put 2>/dev/null)
ID=$(echo "$agent" | sed -n 's/^{"id":"\([^"]*\)".*/\1/p')
[[ -n $ID ]] || fail "agent not stored: $agent"

out=$("$CMD" --data-dir "$D" webhook_test "{\"agent_id\":\"$ID\",\"kind\":\"post_call\"}")
echo "post_call: $out"
[[ $out == *'"ok":false,"status_code":500'* && $out == *'"detail":"boom"'* ]] || fail "post_call: $out"
posts=$(grep -c '"method":"POST"' "$WORK/record.log")
[[ $posts == 1 ]] || fail "$posts POST requests"
body=$(grep '"method":"POST"' "$WORK/record.log" | /usr/bin/python3 -c 'import json,sys; print(json.loads(sys.stdin.read())["body"])')
echo "payload: $body"
/usr/bin/python3 - "$body" <<'PY' || fail "payload: $body"
import json, sys
text = sys.argv[1]
keys = list(json.loads(text).keys())
assert keys == sorted(keys, key=lambda k: k.encode()), keys
assert '"call_id":"TEST0000"' in text and '"event":"call.ended"' in text and '"test":true' in text
assert "summary" not in keys and "transcript" in keys
PY

out=$("$CMD" --data-dir "$D" webhook_test "{\"agent_id\":\"$ID\",\"kind\":\"pre_call\"}")
echo "pre_call: $out"
[[ $out == '{"ok":true,"status_code":200,"latency_ms":'*',"detail":"context"}' ]] || fail "pre_call: $out"
grep -q '"raw_path":"/before?n=%2B40700000000"' "$WORK/record.log" || fail "pre_call path: $(grep before "$WORK/record.log")"

bare=$(echo "{$STAGE,\"name\":\"Bare\"}" | "$DEV" agents "$D" put 2>/dev/null)
BARE=$(echo "$bare" | sed -n 's/^{"id":"\([^"]*\)".*/\1/p')
out=$("$CMD" --data-dir "$D" webhook_test "{\"agent_id\":\"$BARE\",\"kind\":\"post_call\"}")
echo "no address: $out"
[[ $out == '{"ok":false,"status_code":null,"latency_ms":0,"detail":"Nu ai setat adresa webhook-ului „la final”."}' ]] ||
  fail "no address: $out"
before=$(wc -l < "$WORK/record.log")
if out=$("$CMD" --data-dir "$D" webhook_test '{"agent_id":"nope","kind":"post_call"}'); then fail "unknown agent: $out"; fi
[[ $out == '{"code":"not_found",'* ]] || fail "unknown agent: $out"
[[ $(wc -l < "$WORK/record.log") == "$before" ]] || fail "a request was sent for an unknown agent"

# An agent HTTP tool: arguments only percent-encoded into the saved address.
tool() {  # URL -> a whole ToolDef record
  echo "{\"id\":\"t1\",\"kind\":\"http\",\"name\":\"orders\",\"description\":\"\",\"enabled\":true,\"method\":\"GET\",\"url\":\"$1\",\"headers\":[],\"params\":[],\"timeout_ms\":0,\"preamble\":{\"mode\":\"silent\",\"phrases\":[]}}"
}
out=$(tool "$BASE/orders/{id}?x={id}" |
  "$DEV" http-tool '{"id":"A 7/ă"}')
echo "http-tool: $out"
[[ $out == '{"text":"OK (200)","ok":true}' ]] || fail "http-tool: $out"
grep -q '"raw_path":"/orders/A%207%2F%C4%83?x=A%207%2F%C4%83"' "$WORK/record.log" || fail "http-tool path"

source "$HERE/../common/refusing_port.sh"
refusing_port
PORT=$REFUSING_PORT
if out=$(tool "http://127.0.0.1:$PORT/o?token=SECRET" |
  "$DEV" http-tool --lang 0 '{}'); then fail "closed port: $out"; fi
echo "closed port: $out"
[[ $out == '{"text":"Nu am putut contacta serviciul: '* ]] || fail "closed port: $out"
[[ $out != *SECRET* && $out != *127.0.0.1* && $out != *"$PORT"* ]] || fail "address in text: $out"
echo ok
