#!/usr/bin/env bash
# After-call runs through the programs as built, with the scripted chat peer
# as the language model:
#  1. a chat test call of an agent with after-call on (tests run dry) is
#     handed over at its end, runs and ends `done`; the history shows what
#     the model described; the call detail says a manual run may start;
#  2. a one-shot rerun prints null and returns once its run is done;
#  3. a rerun while the peer holds a run is a conflict; the summary of an
#     agent without runs and a missing run;
#  4. a one-shot rerun killed while the peer holds its run leaves it running
#     with an open round; the recovery queues it again, and a rerun is then
#     a conflict.
set -euo pipefail
CMD=$1
DEV=$2
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../common/waits.sh"
PEERS=$HERE/../peers
WORK=$(mktemp -d)
LLM_PID=
HELD_PID=
cleanup() {
  if [[ -n $HELD_PID ]] && ours "$HELD_PID"; then kill -9 "$HELD_PID" 2>/dev/null; wait "$HELD_PID" 2>/dev/null || true; fi
  [[ -n $LLM_PID ]] && kill "$LLM_PID" 2>/dev/null && wait "$LLM_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data CORVANE_SECRET_STORE=memory
unset CORVANE_DATA_DIR
fail() { echo "FAIL: $*" >&2; exit 1; }
# Waits (at most 20 s) until the peer has logged N after-call requests.
after_call_requests() { grep -c 'Notează programarea în CRM' "$WORK/llm.log" 2>/dev/null || true; }
wait_requests() {
  at_least() { [[ $(after_call_requests) -ge $1 ]]; }
  within 20 at_least "$1" && return 0
  fail "the peer saw $(after_call_requests) after-call requests, not $1"
}

# The after-call requests carry the instruction; the first two are answered
# at once, every later one is held for a minute.
cat > "$WORK/rules.json" <<'JSON'
[{"when": "Notează programarea în CRM", "text": "Am notat programarea pentru marți.", "times": 2},
 {"when": "Notează programarea în CRM", "text": "Prea târziu.", "pause_ms": 60000},
 {"when": "Analizezi transcrierea unui apel telefonic preluat de agentul",
  "text": "{\"rezumat\":\"Clientul a cerut o programare.\",\"verdict\":\"reusit\",\"motiv\":\"\"}"},
 {"when": "Vreau o programare", "text": "Sigur, pentru ce zi?"},
 {"text": "Vă ascult."}]
JSON
/usr/bin/python3 "$PEERS/chat_script.py" --record "$WORK/llm.log" --rules "$WORK/rules.json" > "$WORK/llm.ready" &
LLM_PID=$!
LLM=$(ready "$WORK/llm.ready")
[[ -n $LLM ]] || fail "the chat peer did not start"
export CORVANE_PROVIDER_BASES="{\"local_openai\":\"$LLM/v1\"}"

D=$WORK/d
sql() { sqlite3 "$D/corvane.sqlite" "$1"; }
STAGE='"stt":{"kind":"cloud","provider":"openai","model":"m","voice":null},"llm":{"kind":"cloud","provider":"local_openai","model":"m1","voice":null},"tts":{"kind":"cloud","provider":"openai","model":"m","voice":null}'
AGENT=$(echo "{$STAGE,\"name\":\"Ana\",\"prompt\":\"Ești recepționera.\",\"first_message\":\"Bună ziua, cu ce vă ajut?\",\"advanced\":{\"opening\":\"fixed\"},\"after_call\":{\"enabled\":true,\"instructions\":\"Notează programarea în CRM.\",\"run_on_tests\":false,\"mcp_servers\":[]}}" |
  "$DEV" agents "$D" put | sed -n 's/^{"id":"\([^"]*\)".*/\1/p')
[[ -n $AGENT ]] || fail "agent not stored"

# 1. The call, handed over at its end.
cat > "$WORK/call.txt" <<S
test_chat_start {"request":{"agent_id":"$AGENT"}}
wait call:turn {"turn":{"role":"agent"}}
test_chat_send {"session_id":"\${session_id}","text":"Vreau o programare"}
wait call:turn {"turn":{"role":"agent","text":"Sigur, pentru ce zi?"}}
test_stop {"session_id":"\${session_id}"}
wait call:ended
wait after_call:progress {"item":{"run":1,"status":"done"}}
S
"$CMD" --data-dir "$D" --script "$WORK/call.txt" > "$WORK/call.out" 2> "$WORK/call.err" ||
  { cat "$WORK/call.out"; fail "call script exit"; }
CALL=$(sql "select id from calls")
row=$(sql "select status,dry,manual,provider,model,answer from after_call_runs where call_id='$CALL' and run=1")
[[ $row == "done|1|0|local_openai|m1|Am notat programarea pentru marți." ]] || fail "run 1: $row"
history=$("$CMD" --data-dir "$D" after_call_history "{\"query\":{\"agent_id\":\"$AGENT\",\"filter\":\"all\",\"search\":\"\",\"limit\":10}}")
[[ $history == *'"outcome":"Fără instrumente conectate — a descris doar ce ar face: Am notat programarea pentru marți."'* ]] ||
  fail "history: $history"
detail=$("$CMD" --data-dir "$D" call_get "{\"id\":\"$CALL\"}")
[[ $detail == *'"after_call_runnable":true'* ]] || fail "call detail: $detail"

# 2. A one-shot rerun: null, and the run is done when the tool returns.
out=$("$CMD" --data-dir "$D" after_call_rerun "{\"call_id\":\"$CALL\"}") || fail "rerun: $out"
[[ $out == null ]] || fail "rerun printed $out"
row=$(sql "select status,dry,manual from after_call_runs where call_id='$CALL' and run=2")
[[ $row == "done|0|1" ]] || fail "run 2: $row"

# 3. Summary of nobody and a missing run.
out=$("$CMD" --data-dir "$D" after_call_summary '{"agent_id":"nobody"}')
[[ $out == '{"total":0,"last_at":null,"last_status":null,"last_failed":false}' ]] || fail "summary: $out"
set +e
out=$("$CMD" --data-dir "$D" after_call_run "{\"call_id\":\"$CALL\",\"run\":9}")
rc=$?
set -e
[[ $rc == 1 && $out == *'"code":"not_found"'* && $out == *'Rularea nu mai există (apelul a fost șters?).'* ]] ||
  fail "missing run: $rc $out"

# 4. A rerun whose run the peer holds: a second rerun meanwhile is a
# conflict; killed, the run stays running with an open round.
"$CMD" --data-dir "$D" after_call_rerun "{\"call_id\":\"$CALL\"}" > "$WORK/held.out" 2>&1 &
HELD_PID=$!
wait_requests 3
set +e
out=$("$CMD" --data-dir "$D" after_call_rerun "{\"call_id\":\"$CALL\"}")
rc=$?
set -e
[[ $rc == 1 && $out == *'"code":"conflict"'* && $out == *'„După apel” rulează deja pentru acest apel.'* ]] ||
  fail "conflict: $rc $out"
kill -9 "$HELD_PID"
wait "$HELD_PID" 2>/dev/null || true
HELD_PID=
row=$(sql "select status from after_call_runs where call_id='$CALL' and run=3")
[[ $row == running ]] || fail "killed run: $row"
[[ $(sql "select count(*) from after_call_rounds where call_id='$CALL' and run=3 and finished_at is null") == 1 ]] ||
  fail "no open round: $(sql "select * from after_call_rounds where call_id='$CALL' and run=3")"
out=$("$DEV" after-call recover "$D")
[[ $out == '{"resumed":1,"interrupted":0}' ]] || fail "recover: $out"
[[ $(sql "select status from after_call_runs where call_id='$CALL' and run=3") == pending ]] || fail "not queued again"
set +e
out=$("$CMD" --data-dir "$D" after_call_rerun "{\"call_id\":\"$CALL\"}")
rc=$?
set -e
[[ $rc == 1 && $out == *'"code":"conflict"'* ]] || fail "rerun of a waiting run: $rc $out"
echo ok
