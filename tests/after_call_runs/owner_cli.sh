#!/usr/bin/env bash
# Two programs on one data folder: `corvane` starts while `corvane-cmd` works
# there, and its start-up recovery leaves that work alone.
#  1. corvane-cmd runs a manual after-call run whose agent calls the MCP SDK's
#     own tool server; the model's first answer is held while corvane starts.
#     corvane logs the run as another process's and does not touch it; the
#     run goes on, calls the tool once, and ends done with its answer stored
#     after exactly the two model requests it needs.
#  2. corvane-cmd --script holds a live test chat (the agent's reply held)
#     while corvane starts: the call stays live, and ends as the script ends
#     it, not as an error of a closed app.
set -eEuo pipefail
CORVANE=$1
CMD=$2
DEV=$3
HERE=$(cd "$(dirname "$0")" && pwd)
PEERS=$HERE/../peers
WORK=$(mktemp -d)
LLM_PID=
CMD_PID=
APP_PID=
. "$HERE/../common/waits.sh"
# Ends the process; only one still running after 5 s is killed. A process
# that ended with any status (the signal's own 143 included) is gone already.
stop() {  # PID-VARIABLE
  local pid=${!1} status=0
  if [[ -n $pid ]] && ours "$pid" && kill "$pid" 2>/dev/null; then
    ended "$pid" 5 || status=$?
    if [[ $status == 124 ]] && ours "$pid"; then
      kill -9 "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  fi
  printf -v "$1" '%s' ''
}
# The status of corvane-cmd once it has ended (at most 60 s), then no pid.
cmd_status() {
  local status=0
  ended "$CMD_PID" 60 || status=$?
  [[ $status != 124 ]] || fail "corvane-cmd did not end"
  CMD_PID=
  return "$status"
}
cleanup() {
  stop APP_PID
  stop CMD_PID
  stop LLM_PID
  rm -rf "$WORK"
}
trap cleanup EXIT
# HOME is never made, as for a service account: the stdio tool server then
# starts in our own working folder.
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/xdg CORVANE_SECRET_STORE=memory
unset CORVANE_DATA_DIR DISPLAY WAYLAND_DISPLAY
fail() {
  echo "FAIL: $*" >&2
  for f in "$WORK"/*.out "$WORK"/*.err; do [[ -s $f ]] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }; done
  exit 1
}
# A command that fails outside a check ends the script saying which it was
# (a command substitution's failure is told by the line that used it).
trap 'err_status=$?; [[ $BASHPID != "$$" ]] || fail "line $LINENO: $BASH_COMMAND (status $err_status)"' ERR
# Waits (at most 30 s) until FILE has a line holding TEXT.
wait_for() {
  within 30 grep -qF -- "$2" "$1" 2>/dev/null && return 0
  fail "no \"$2\" in $1"
}
count() { grep -cF -- "$2" "$1" 2>/dev/null || true; }
# Starts corvane and waits until it has started: its start-up tasks (the
# recovery among them) have ended, and its address is printed, from which on
# it ends on SIGTERM as on its quit item. Before that a SIGTERM kills it
# mid-start.
start_app() {  # DIR LOG
  CORVANE_DATA_DIR=$1 "$CORVANE" --headless --ui-port 0 > "$2" 2>&1 &
  APP_PID=$!
  wait_for "$2" "pornire: sarcinile de pornire s-au încheiat"
  wait_for "$2" "Corvane: http://"
}

cat > "$WORK/rules.json" <<JSON
[{"when": "Notează programarea în CRM", "times": 1, "hold_until": "$WORK/release-run",
  "tool_calls": [{"name": "p_crm__echo", "arguments": {"text": "Programare marți"}}]},
 {"when": "Programare marți", "text": "Am notat programarea pentru marți."},
 {"when": "Analizezi transcrierea unui apel telefonic preluat de agentul",
  "text": "{\"rezumat\":\"Clientul a cerut o programare.\",\"verdict\":\"reusit\",\"motiv\":\"\"}"},
 {"when": "Vreau o programare", "text": "Sigur, pentru ce zi?", "hold_until": "$WORK/release-chat"},
 {"text": "Vă ascult."}]
JSON
/usr/bin/python3 "$PEERS/chat_script.py" --record "$WORK/llm.log" --rules "$WORK/rules.json" > "$WORK/llm.ready" &
LLM_PID=$!
LLM=$(ready "$WORK/llm.ready")
[[ -n $LLM ]] || fail "the chat peer did not start"
export CORVANE_PROVIDER_BASES="{\"local_openai\":\"$LLM/v1\"}"

STAGE='"stt":{"kind":"cloud","provider":"openai","model":"m","voice":null},"llm":{"kind":"cloud","provider":"local_openai","model":"m1","voice":null},"tts":{"kind":"cloud","provider":"openai","model":"m","voice":null}'
agent() {  # DIR AFTER-CALL-JSON -> the new agent's id
  echo "{$STAGE,\"name\":\"Ana\",\"prompt\":\"Ești recepționera.\",\"first_message\":\"Bună ziua, cu ce vă ajut?\",\"advanced\":{\"opening\":\"fixed\"},\"privacy\":{\"redact_sensitive\":false},\"after_call\":$2}" |
    "$DEV" agents "$1" put | sed -n 's/^{"id":"\([^"]*\)".*/\1/p'
}

# 1. An after-call run of corvane-cmd, with the SDK's tool server over stdio.
D=$WORK/one
# The shell waits on the programs' locks as they wait on each other's.
sql() { sqlite3 -cmd '.timeout 5000' "$D/corvane.sqlite" "$1" || fail "sqlite3 could not run: $1"; }
"$DEV" seed-calls "$D" 8 >/dev/null
A=$(agent "$D" '{"enabled":true,"instructions":"Notează programarea în CRM.","run_on_tests":false,"mcp_servers":[{"server_id":"s1","enabled":true,"allowed_tools":["echo"]}]}')
[[ -n $A ]] || fail "agent not stored"
CALL=$(sql "SELECT id FROM calls c WHERE source IN ('twilio', 'sip') AND status <> 'live'
  AND EXISTS (SELECT 1 FROM call_turns t WHERE t.call_key = c.key AND t.role = 'caller') ORDER BY id LIMIT 1")
[[ -n $CALL ]] || fail "no seeded call"
# Recent calls (retention at start-up removes old ones), none live.
sql "UPDATE calls SET status = 'resolved' WHERE status = 'live';
  UPDATE calls SET started_at = CAST(strftime('%s', 'now') AS INTEGER) * 1000 - 60000,
    ended_at = CAST(strftime('%s', 'now') AS INTEGER) * 1000;
  DELETE FROM after_call_steps; DELETE FROM after_call_rounds; DELETE FROM after_call_runs;
  UPDATE calls SET agent_id = '$A' WHERE id = '$CALL';
  INSERT INTO mcp_servers (id, prefix, config, created_at, updated_at) VALUES ('s1', 'p_crm',
    '{\"name\":\"CRM\",\"transport\":\"stdio\",\"command\":\"node\",\"args\":[\"$PEERS/mcp/sdk_server.mjs\",\"--stdio\"],\"enabled\":true,\"timeout_ms\":60000}', 0, 0);"

"$CMD" --data-dir "$D" after_call_rerun "{\"call_id\":\"$CALL\"}" > "$WORK/rerun.out" 2> "$WORK/rerun.err" &
CMD_PID=$!
wait_for "$WORK/llm.log" "Notează programarea în CRM"
[[ $(sql "SELECT status FROM after_call_runs WHERE call_id = '$CALL'") == running ]] || fail "the run is not running"
start_app "$D" "$WORK/app-one.out"
wait_for "$WORK/app-one.out" "după apel: 1 rulări în lucru în alt proces pornit, lăsate neatinse"
kill -0 "$APP_PID" 2>/dev/null || fail "corvane ended"
[[ $(count "$WORK/app-one.out" "rulări reluate") == 0 ]] || fail "corvane settled the run"
[[ $(sql "SELECT status || '|' || COUNT(*) FROM after_call_runs WHERE call_id = '$CALL'") == "running|1" ]] ||
  fail "the run changed under its owner: $(sql "SELECT * FROM after_call_runs")"
touch "$WORK/release-run"
cmd_status || fail "after_call_rerun exit $?"
[[ $(cat "$WORK/rerun.out") == null ]] || fail "rerun printed $(cat "$WORK/rerun.out")"
row=$(sql "SELECT status || '|' || answer || '|' || COUNT(*) FROM after_call_runs WHERE call_id = '$CALL'")
[[ $row == "done|Am notat programarea pentru marți.|1" ]] || fail "run: $row"
steps=$(sql "SELECT group_concat(tool || ':' || status || ':' || result, ',') FROM after_call_steps WHERE call_id = '$CALL'")
[[ $steps == "echo:succeeded:"*"Programare marți"* ]] || fail "steps: $steps"
[[ $(count "$WORK/llm.log" "Notează programarea în CRM") == 2 ]] ||
  fail "the model was asked $(count "$WORK/llm.log" "Notează programarea în CRM") times, not 2"
stop APP_PID

# 2. A live test chat of corvane-cmd --script while corvane starts.
D=$WORK/two
mkdir -p "$D"
B=$(agent "$D" '{"enabled":false,"instructions":"","run_on_tests":false,"mcp_servers":[]}')
[[ -n $B ]] || fail "chat agent not stored"
cat > "$WORK/chat.txt" <<S
test_chat_start {"request":{"agent_id":"$B"}}
wait call:turn {"turn":{"role":"agent"}}
test_chat_send {"session_id":"\${session_id}","text":"Vreau o programare"}
wait call:turn {"turn":{"role":"agent","text":"Sigur, pentru ce zi?"}}
test_stop {"session_id":"\${session_id}"}
wait call:ended
S
"$CMD" --data-dir "$D" --script "$WORK/chat.txt" > "$WORK/chat.out" 2> "$WORK/chat.err" &
CMD_PID=$!
wait_for "$WORK/llm.log" "Vreau o programare"
CHAT=$(sql "SELECT id FROM calls WHERE status = 'live'")
[[ -n $CHAT ]] || fail "no live chat"
start_app "$D" "$WORK/app-two.out"
wait_for "$WORK/app-two.out" "db: 1 apeluri „live” ale altui proces pornit au rămas neatinse"
kill -0 "$APP_PID" 2>/dev/null || fail "corvane ended"
[[ $(count "$WORK/app-two.out" "au fost închise ca eroare") == 0 ]] || fail "corvane closed the chat"
[[ $(sql "SELECT status FROM calls WHERE id = '$CHAT'") == live ]] || fail "the chat was ended under its owner"
touch "$WORK/release-chat"
cmd_status || fail "chat script exit $?"
row=$(sql "SELECT status || '|' || COALESCE(error, '-') || '|' || end_reason FROM calls WHERE id = '$CHAT'")
[[ $row == *'|-|{"kind":"test_stopped",'* && $row != error\|* ]] || fail "chat ended as: $row"
turns=$(sql "SELECT group_concat(role || ':' || text, '|') FROM (SELECT role, text FROM call_turns
  WHERE call_key = (SELECT key FROM calls WHERE id = '$CHAT') ORDER BY idx)")
[[ $turns == "agent:Bună ziua, cu ce vă ajut?|caller:Vreau o programare|agent:Sigur, pentru ce zi?" ]] ||
  fail "turns: $turns"
# The program itself has not been left with an owner lock of the chat.
[[ -z $(ls "$D/locks" 2>/dev/null) ]] || fail "lock files left: $(ls "$D/locks")"
stop APP_PID
echo ok
