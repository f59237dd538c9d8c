#!/usr/bin/env bash
# Whole chat test calls through corvane-cmd's script mode, with the scripted
# chat peer as the language model and the program's own installed hooks:
#  1. a call with a fixed opening, one exchange and a stop: the events in
#     their order, the stored row with the peer's summary and verdict, the
#     turns, and the reply and summary requests;
#  2. an agent with both webhooks: the pre-call context reaches the reply
#     request, the post-call webhook reaches the loopback receiver with the
#     completed call and its delivery is stored; a second call of the same
#     caller carries the first call's summary as caller memory.
set -euo pipefail
CMD=$1
DEV=$2
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../common/waits.sh"
PEERS=$HERE/../peers
WORK=$(mktemp -d)
LLM_PID=
HOOK_PID=
cleanup() {
  [[ -n $LLM_PID ]] && kill "$LLM_PID" 2>/dev/null && wait "$LLM_PID" 2>/dev/null
  [[ -n $HOOK_PID ]] && kill "$HOOK_PID" 2>/dev/null && wait "$HOOK_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data CORVANE_SECRET_STORE=memory
unset CORVANE_DATA_DIR
fail() { echo "FAIL: $*" >&2; exit 1; }

cat > "$WORK/rules.json" <<'JSON'
[{"when": "Analizezi transcrierea unui apel telefonic preluat de agentul",
  "text": "{\"rezumat\":\"Clientul a cerut o programare.\",\"verdict\":\"reusit\",\"motiv\":\"\"}"},
 {"when": "Vreau o programare", "text": "Sigur, pentru ce zi?"},
 {"text": "Vă ascult."}]
JSON
/usr/bin/python3 "$PEERS/chat_script.py" --record "$WORK/llm.log" --rules "$WORK/rules.json" > "$WORK/llm.ready" &
LLM_PID=$!
LLM=$(ready "$WORK/llm.ready")
[[ -n $LLM ]] || fail "the chat peer did not start"
cat > "$WORK/hook.json" <<'JSON'
{"routes": [{"method": "GET", "path": "/before", "text": "Clientul are o programare marți la ora 10."}]}
JSON
/usr/bin/python3 "$PEERS/recorder.py" --record "$WORK/hook.log" --script "$WORK/hook.json" > "$WORK/hook.ready" &
HOOK_PID=$!
HOOK=$(ready "$WORK/hook.ready")
[[ -n $HOOK ]] || fail "the recorder did not start"
export CORVANE_PROVIDER_BASES="{\"local_openai\":\"$LLM/v1\"}"

D=$WORK/d
STAGE='"stt":{"kind":"cloud","provider":"openai","model":"m","voice":null},"llm":{"kind":"cloud","provider":"local_openai","model":"m1","voice":null},"tts":{"kind":"cloud","provider":"openai","model":"m","voice":null}'
put_agent() {  # JSON members -> the new agent's id
  local out
  out=$(echo "{$STAGE,$1}" | "$DEV" agents "$D" put 2>/dev/null)
  echo "$out" | sed -n 's/^{"id":"\([^"]*\)".*/\1/p'
}
sql() { sqlite3 "$D/corvane.sqlite" "$1"; }
chat_script() {  # AGENT-ID [CALLER] -> a script of one exchange and a stop
  local caller=${2:+,\"caller_number\":\"$2\"}
  cat <<S
test_chat_start {"request":{"agent_id":"$1"$caller}}
wait call:turn {"turn":{"role":"agent"}}
test_chat_send {"session_id":"\${session_id}","text":"Vreau o programare"}
wait call:turn {"turn":{"role":"agent","text":"Sigur, pentru ce zi?"}}
test_stop {"session_id":"\${session_id}"}
wait call:ended
S
}
chats() { /usr/bin/python3 -c '
import json, sys
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e.get("path") == "/v1/chat/completions":
        print(json.dumps(json.loads(e["body"])["messages"], ensure_ascii=False))
' "$WORK/llm.log"; }

# 1. The plain chat call.
ANA=$(put_agent '"name":"Ana","prompt":"Ești recepționera.","first_message":"Bună ziua, cu ce vă ajut?","advanced":{"opening":"fixed"}')
[[ -n $ANA ]] || fail "agent not stored"
chat_script "$ANA" > "$WORK/one.txt"
"$CMD" --data-dir "$D" --events --script "$WORK/one.txt" > "$WORK/one.out" 2> "$WORK/one.err" ||
  { cat "$WORK/one.out"; fail "script exit $?"; }
order=$(sed -n 's/^event \(call:started\|data:changed\|call:ended\) .*/\1/p;
  s/^event call:turn .*"role":"\([a-z]*\)".*/turn \1/p;
  s/^event call:state .*"phase":"ending".*/ending/p' "$WORK/one.out" | uniq | tr '\n' ' ')
echo "events: $order"
[[ $order == "call:started data:changed turn agent turn caller turn agent ending call:ended data:changed " ]] ||
  fail "event order: $order"
row=$(sql "select status,end_reason,summary,outcome from calls")
echo "row: $row"
[[ $row == 'hangup|{"kind":"test_stopped","detail":null}|Clientul a cerut o programare.|achieved' ]] || fail "row: $row"
turns=$(sql "select role from call_turns order by idx" | tr '\n' ' ')
[[ $turns == "agent caller agent " ]] || fail "turns: $turns"
[[ $(chats | wc -l) == 2 ]] || fail "requests: $(chats)"
[[ $(chats | grep -c "Analizezi transcrierea unui apel telefonic preluat de agentul") == 1 ]] || fail "no summary request"
[[ $(grep -c '"method":"POST"' "$WORK/hook.log" 2>/dev/null || true) == 0 ]] || fail "a webhook without an address"

# 2. Webhooks and caller memory.
HOOKED=$(put_agent "\"name\":\"Bob\",\"prompt\":\"Ești recepționera.\",\"first_message\":\"Bună ziua!\",\"advanced\":{\"opening\":\"fixed\"},\"webhooks\":{\"pre_call_url\":\"$HOOK/before?n={numar}\",\"post_call_url\":\"$HOOK/end\",\"fields\":{\"transcript\":true,\"summary\":true,\"extracted\":false,\"recording\":false,\"duration\":false,\"cost\":false}}")
[[ -n $HOOKED ]] || fail "hooked agent not stored"
: > "$WORK/llm.log"
chat_script "$HOOKED" "0722 333 444" > "$WORK/two.txt"
"$CMD" --data-dir "$D" --script "$WORK/two.txt" > "$WORK/two.out" 2> "$WORK/two.err" ||
  { cat "$WORK/two.out"; fail "hooked script exit $?"; }
grep -q '"method":"GET","raw_path":"/before?n=0722333444"' "$WORK/hook.log" || fail "pre-call: $(cat "$WORK/hook.log")"
[[ $(chats | sed -n 1p) == *"Clientul are o programare marți la ora 10."* ]] || fail "pre-call text not in the prompt: $(chats | sed -n 1p)"
[[ $(grep -c '"method":"POST"' "$WORK/hook.log") == 1 ]] || fail "post-call deliveries: $(grep -c POST "$WORK/hook.log")"
FIRST=$(sql "select id from calls where agent_id='$HOOKED'")
grep '"method":"POST"' "$WORK/hook.log" | /usr/bin/python3 -c '
import json, sys
entry = json.loads(sys.stdin.read())
assert entry["path"] == "/end", entry["path"]
p = json.loads(entry["body"])
assert p["call_id"] == sys.argv[1] and p["event"] == "call.ended" and p["test"] is True, p
assert p["summary"] == "Clientul a cerut o programare.", p.get("summary")
assert [t["role"] for t in p["transcript"]] == ["agent", "caller", "agent"], p["transcript"]
' "$FIRST" || fail "post-call payload: $(grep POST "$WORK/hook.log")"
status=$(sql "select webhook_status from calls where id='$FIRST'")
[[ $status == *'"ok":true'* ]] || fail "webhook status: $status"

: > "$WORK/llm.log"
"$CMD" --data-dir "$D" --script "$WORK/two.txt" > "$WORK/three.out" 2> "$WORK/three.err" ||
  { cat "$WORK/three.out"; fail "second call exit $?"; }
[[ $(chats | sed -n 1p) == *"Clientul a cerut o programare."* ]] || fail "caller memory not in the prompt: $(chats | sed -n 1p)"
SECOND=$(sql "select id from calls where agent_id='$HOOKED' and id<>'$FIRST'")
memory=$(sql "select json_extract(meta,'$.tool_args') from call_turns where call_key=(select key from calls where id='$SECOND') and json_extract(meta,'$.tool_name')='memorie_apelant'")
[[ $memory == "[\"$FIRST\"]" ]] || fail "memory turn: $memory"
echo ok
