#!/usr/bin/env bash
# After-call runs cut short by a kill and settled by the next start, with the
# crash host (the start-up recovery, the worker, the tool server as MCP):
#  1. killed while the chat peer holds the run's first model request: the
#     restart queues it again without steps or rounds, runs it, and it ends
#     done;
#  2. killed while the tool server holds a tools/call after a succeeded one:
#     the restart closes it interrupted with its held step unknown; no tool
#     is called again and no new run starts.
# Nothing else of the call changes.
set -euo pipefail
HOST=$1
DEV=$2
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../common/waits.sh"
PEERS=$HERE/../peers
WORK=$(mktemp -d)
LLM_PID=
TOOL_PID=
RUN_PID=
cleanup() {
  if [[ -n $RUN_PID ]] && ours "$RUN_PID"; then kill -9 "$RUN_PID" 2>/dev/null; wait "$RUN_PID" 2>/dev/null || true; fi
  [[ -n $LLM_PID ]] && kill "$LLM_PID" 2>/dev/null && wait "$LLM_PID" 2>/dev/null
  [[ -n $TOOL_PID ]] && kill "$TOOL_PID" 2>/dev/null && wait "$TOOL_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
export HOME=$WORK/home CORVANE_SECRET_STORE=memory
unset CORVANE_DATA_DIR
fail() { echo "FAIL: $*" >&2; exit 1; }
# Waits (at most 20 s) until FILE has a line holding TEXT.
wait_for() {
  within 20 grep -q -- "$2" "$1" 2>/dev/null && return 0
  fail "no \"$2\" in $1"
}

cat > "$WORK/rules.json" <<'JSON'
[{"when": "Notează programarea", "text": "Prea târziu.", "pause_ms": 60000, "times": 1},
 {"when": "Notează programarea", "text": "Am notat programarea."},
 {"when": "găsit în CRM", "tool_calls": [{"name": "t_notify", "arguments": {"text": "Programare marți"}}]},
 {"when": "Caută clientul", "tool_calls": [{"name": "t_search", "arguments": {"q": "client"}}]}]
JSON
/usr/bin/python3 "$PEERS/chat_script.py" --record "$WORK/llm.log" --rules "$WORK/rules.json" > "$WORK/llm.ready" &
LLM_PID=$!
LLM=$(ready "$WORK/llm.ready")
[[ -n $LLM ]] || fail "the chat peer did not start"
cat > "$WORK/tools.json" <<'JSON'
{"servers": {"s1": {
  "tools": [
    {"name": "search", "llm_name": "t_search", "description": "", "schema_json": "{\"type\":\"object\"}", "params": []},
    {"name": "notify", "llm_name": "t_notify", "description": "", "schema_json": "{\"type\":\"object\"}", "params": []}],
  "steps": {
    "search": [{"result": {"content": [{"type": "text", "text": "găsit în CRM"}], "isError": false}}],
    "notify": [{"pause_ms": 60000, "result": {"content": []}}]}}}}
JSON
/usr/bin/python3 "$PEERS/tool_server.py" --record "$WORK/tools.log" --script "$WORK/tools.json" > "$WORK/tools.ready" &
TOOL_PID=$!
TOOLS=$(ready "$WORK/tools.ready")
[[ -n $TOOLS ]] || fail "the tool server did not start"
export CORVANE_PROVIDER_BASES="{\"local_openai\":\"$LLM/v1\"}"

STAGE='"stt":{"kind":"cloud","provider":"openai","model":"m","voice":null},"llm":{"kind":"cloud","provider":"local_openai","model":"m1","voice":null},"tts":{"kind":"cloud","provider":"openai","model":"m","voice":null}'
# A seeded folder where one real call with caller lines belongs to an agent
# whose after-call settings are AFTER; its run 1 is the only run, pending.
# Prints the call id.
prepare() {  # DIR AFTER-JSON
  local d=$1 agent call
  "$DEV" seed-calls "$d" 20 >/dev/null
  agent=$(echo "{$STAGE,\"name\":\"Ana\",\"privacy\":{\"redact_sensitive\":false},\"after_call\":$2}" |
    "$DEV" agents "$d" put | sed -n 's/^{"id":"\([^"]*\)".*/\1/p')
  [[ -n $agent ]] || fail "agent not stored"
  call=$(sqlite3 "$d/corvane.sqlite" "SELECT id FROM calls c WHERE source IN ('twilio', 'sip') AND status <> 'live'
    AND EXISTS (SELECT 1 FROM call_turns t WHERE t.call_key = c.key AND t.role = 'caller') ORDER BY id LIMIT 1")
  [[ -n $call ]] || fail "no seeded call"
  sqlite3 "$d/corvane.sqlite" "DELETE FROM after_call_steps; DELETE FROM after_call_rounds; DELETE FROM after_call_runs;
    UPDATE calls SET agent_id = '$agent' WHERE id = '$call';
    INSERT INTO mcp_servers (id, prefix, config, created_at, updated_at) VALUES ('s1', 'p_s1',
      '{\"name\":\"CRM\",\"transport\":\"http\",\"url\":\"http://127.0.0.1:1/mcp\",\"enabled\":true,\"timeout_ms\":60000}', 0, 0);
    INSERT INTO after_call_runs (call_id, run, agent_id, status, agent, created_at, updated_at)
      VALUES ('$call', 1, '$agent', 'pending', NULL, 1, 1);"
  echo "$call"
}
call_state() {  # DIR CALL: the call's row and turns, as they must stay
  # The statistics flags are kept by the database from the steps, so a step
  # that succeeded before the kill may set used_tool; nothing else may change.
  local cols
  cols=$(sqlite3 "$1/corvane.sqlite" "SELECT group_concat(name, ',') FROM pragma_table_info('calls') WHERE name NOT IN ('used_tool', 'no_conversation')")
  sqlite3 "$1/corvane.sqlite" "SELECT $cols FROM calls WHERE id = '$2'; SELECT * FROM call_turns WHERE call_key = (SELECT key FROM calls WHERE id = '$2') ORDER BY idx"
}
start_host() {  # DIR LOG
  "$HOST" "$1" "$TOOLS" > "$2" 2>&1 &
  RUN_PID=$!
}
kill_host() {
  kill -9 "$RUN_PID"
  wait "$RUN_PID" 2>/dev/null || true
  RUN_PID=
}

# 1. Killed while the model's first answer is held.
D1=$WORK/one
C1=$(prepare "$D1" '{"enabled":true,"instructions":"Notează programarea în CRM.","run_on_tests":false,"mcp_servers":[]}')
before=$(call_state "$D1" "$C1")
start_host "$D1" "$WORK/one-a.out"
wait_for "$WORK/llm.log" "Notează programarea"
kill_host
q1() { sqlite3 "$D1/corvane.sqlite" "$1"; }
[[ $(q1 "SELECT status FROM after_call_runs WHERE call_id = '$C1'") == running ]] || fail "case 1: not running after the kill"
[[ $(q1 "SELECT COUNT(*) FROM after_call_rounds WHERE call_id = '$C1' AND finished_at IS NULL") == 1 ]] || fail "case 1: no open round"
"$HOST" "$D1" "$TOOLS" > "$WORK/one-b.out" 2>&1 || fail "case 1: restart exit $?"
grep -q 'după apel: 1 rulări reluate, 0 întrerupte de oprirea aplicației (nu se repetă singure)' "$WORK/one-b.out" ||
  fail "case 1: recovery line: $(cat "$WORK/one-b.out")"
row=$(q1 "SELECT status || '|' || answer || '|' || COUNT(*) FROM after_call_runs WHERE call_id = '$C1'")
[[ $row == "done|Am notat programarea.|1" ]] || fail "case 1: run $row"
# Queued again without its steps and rounds: only the new run's one round.
[[ $(q1 "SELECT COUNT(*) FROM after_call_rounds WHERE call_id = '$C1'") == 1 ]] || fail "case 1: rounds"
[[ $(q1 "SELECT COUNT(*) FROM after_call_steps WHERE call_id = '$C1'") == 0 ]] || fail "case 1: steps"
[[ $(call_state "$D1" "$C1") == "$before" ]] || fail "case 1: the call changed"

# 2. Killed while the tool server holds a call after a succeeded one.
D2=$WORK/two
C2=$(prepare "$D2" '{"enabled":true,"instructions":"Caută clientul și trimite notificarea.","run_on_tests":false,"mcp_servers":[{"server_id":"s1","enabled":true,"allowed_tools":["search","notify"]}]}')
before=$(call_state "$D2" "$C2")
start_host "$D2" "$WORK/two-a.out"
wait_for "$WORK/tools.log" '"name": *"notify"'
kill_host
"$HOST" "$D2" "$TOOLS" > "$WORK/two-b.out" 2>&1 || fail "case 2: restart exit $?"
grep -q 'după apel: 0 rulări reluate, 1 întrerupte de oprirea aplicației (nu se repetă singure)' "$WORK/two-b.out" ||
  fail "case 2: recovery line: $(cat "$WORK/two-b.out")"
q2() { sqlite3 "$D2/corvane.sqlite" "$1"; }
row=$(q2 "SELECT status || '|' || error || '|' || COUNT(*) FROM after_call_runs WHERE call_id = '$C2'")
[[ $row == "interrupted|Aplicația s-a oprit în timpul rulării. Instrumentele deja apelate nu se repetă automat: verifică rezultatul și rulează din nou manual dacă e nevoie.|1" ]] ||
  fail "case 2: run $row"
steps=$(q2 "SELECT group_concat(tool || ':' || status || ':' || COALESCE(result, '-'), ',') FROM (SELECT * FROM after_call_steps WHERE call_id = '$C2' ORDER BY idx)")
[[ $steps == search:succeeded:*",notify:unknown:Rezultat necunoscut: aplicația s-a oprit în timpul apelului." ]] ||
  fail "case 2: steps $steps"
[[ $(q2 "SELECT COUNT(*) FROM after_call_rounds WHERE call_id = '$C2' AND finished_at IS NULL") == 0 ]] || fail "case 2: open rounds"
calls() { grep '"tools/call"' "$WORK/tools.log" | grep -c "\"name\": *\"$1\"" || true; }
[[ $(calls search) == 1 && $(calls notify) == 1 ]] || fail "case 2: tools called search $(calls search) notify $(calls notify)"
[[ $(call_state "$D2" "$C2") == "$before" ]] || fail "case 2: the call changed"
[[ $(q2 "SELECT used_tool FROM calls WHERE id = '$C2'") == 1 ]] || fail "case 2: the succeeded step did not mark the call"
echo ok
