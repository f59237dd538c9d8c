#!/usr/bin/env bash
# The editor's after-call check and dry probe through corvane-cmd, on a call
# inserted with sqlite3 and the scripted chat peer as `local_openai`:
#  1. after_call_check: a stored server switched off and a deleted id;
#  2. after_call_probe: the dry record with the peer's answer and exactly the
#     prompts the peer received, nothing written;
#  3. a tool that is not offered is refused; a model that always asks for
#     tools stops after 8 requests;
#  4. mask_numbers on: the call's numbers masked in the answer and the user
#     prompt in every written form, never in the requests.
set -euo pipefail
CMD=$1
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../common/waits.sh"
PEERS=$HERE/../peers
WORK=$(mktemp -d)
LLM_PID=
cleanup() {
  [[ -n $LLM_PID ]] && kill "$LLM_PID" 2>/dev/null && wait "$LLM_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data
export CORVANE_SECRET_STORE=file:$WORK/secrets
unset CORVANE_DATA_DIR
fail() { echo "FAIL: $*" >&2; exit 1; }
check() {  # PYTHON-EXPRESSIONS over r (the answer) and log (the peer's requests) -> fails on the first false
  /usr/bin/python3 - "$WORK/out.json" "$WORK/llm.log" "$@" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
log = [json.loads(json.loads(l)["body"]) for l in open(sys.argv[2]) if '"/v1/chat/completions"' in l]
for expr in sys.argv[3:]:
    if not eval(expr):
        print("check failed: %s\nanswer: %s" % (expr, json.dumps(r, ensure_ascii=False)[:3000]), file=sys.stderr)
        sys.exit(1)
PY
}

cat > "$WORK/rules.json" <<'JSON'
[{"when": "NOPE", "times": 1, "tool_calls": [{"name": "trimite_email", "arguments": {"catre": "ana@example.com"}}]},
 {"when": "NOPE", "text": "Nu am putut trimite."},
 {"when": "BUCLA", "tool_calls": [{"name": "inca_unul", "arguments": {}}]},
 {"text": "Am notat: sunați la 0722000111 sau +40722000111."}]
JSON
/usr/bin/python3 "$PEERS/chat_script.py" --record "$WORK/llm.log" --rules "$WORK/rules.json" > "$WORK/llm.ready" &
LLM_PID=$!
LLM=$(ready "$WORK/llm.ready")
[[ -n $LLM ]] || fail "the chat peer did not start"
export CORVANE_PROVIDER_BASES="{\"local_openai\":\"$LLM/v1\"}"

D=$WORK/d
"$CMD" --data-dir "$D" settings_get > /dev/null || fail "the data folder was not made"
sql() { sqlite3 "$D/corvane.sqlite" "$1"; }
# The triggers of the two tables call application functions: dropped around
# the insert and put back.
drops=$(sql "SELECT 'DROP TRIGGER ' || name || ';' FROM sqlite_master WHERE type = 'trigger' AND tbl_name IN ('calls', 'call_turns')")
triggers=$(sql "SELECT sql || ';' FROM sqlite_master WHERE type = 'trigger' AND tbl_name IN ('calls', 'call_turns')")
sql "BEGIN; $drops
     INSERT INTO calls (id, agent_name, source, direction, from_number, to_number, status, started_at, ended_at,
       duration_ms, extracted) VALUES ('c1', 'Ana', 'twilio', 'inbound', '+40722000111', '+40213001122', 'resolved',
       1767225000000, 1767225062000, 62000, '[]');
     INSERT INTO call_turns (call_key, idx, role, text, at_ms, meta) VALUES
       ((SELECT key FROM calls WHERE id = 'c1'), 0, 'agent', 'Bună ziua!', 0, '{}'),
       ((SELECT key FROM calls WHERE id = 'c1'), 1, 'caller', 'Sunați-mă la 0722000111, vă rog.', 2000, '{}');
     INSERT INTO mcp_servers (id, prefix, config, created_at, updated_at) VALUES
       ('s_off', 'p_off', '{\"name\":\"Calendar\",\"enabled\":false}', 0, 0);
     $triggers COMMIT;"

agent() {  # INSTRUCTION [AFTER-CALL SERVERS] -> the edited agent
  echo "{\"name\":\"Ana\",\"stt\":{\"kind\":\"cloud\",\"provider\":\"openai\",\"model\":\"m\",\"voice\":null},\"tts\":{\"kind\":\"cloud\",\"provider\":\"openai\",\"model\":\"m\",\"voice\":null},\"llm\":{\"kind\":\"cloud\",\"provider\":\"local_openai\",\"model\":\"m1\",\"voice\":null},\"privacy\":{\"redact_sensitive\":false},\"after_call\":{\"enabled\":true,\"instructions\":\"$1\",\"mcp_servers\":[${2:-}]}}"
}
probe() {  # INSTRUCTION -> out.json
  : > "$WORK/llm.log"
  "$CMD" --data-dir "$D" after_call_probe "{\"request\":{\"call_id\":\"c1\",\"draft\":$(agent "$1")}}" > "$WORK/out.json" ||
    fail "probe: $(cat "$WORK/out.json")"
}
nothing_written() {
  [[ $(sql "SELECT (SELECT COUNT(*) FROM after_call_runs) + (SELECT COUNT(*) FROM after_call_steps) + (SELECT COUNT(*) FROM after_call_rounds)") == 0 ]] ||
    fail "the probe wrote after-call rows"
}

# 1. The check.
LINKS='{"server_id":"s_off","enabled":true,"allowed_tools":["free_slots"]},{"server_id":"gone","enabled":true,"allowed_tools":["x"]}'
"$CMD" --data-dir "$D" after_call_check "{\"agent\":$(agent "Trimite un e-mail cu oferta." "$LINKS")}" > "$WORK/check.json" ||
  fail "check: $(cat "$WORK/check.json")"
expected='{"servers":[{"server_id":"s_off","server_name":"Calendar","state":"disabled","ticked":1,"offered":[],"missing":[],"problem":"Serverul MCP „Calendar” e oprit: pornește-l în Setări → Servere MCP (Stare: Activ)."},{"server_id":"gone","server_name":"","state":"missing","ticked":1,"offered":[],"missing":[],"problem":"Un server MCP din lista „după apel” a fost șters din aplicație: scoate-l din listă sau adaugă altul."}],"usable":0,"warning":"Instrucțiunea „După apel” pare să ceară un instrument, dar niciunul nu poate fi oferit modelului, deci rulările vor eșua până rezolvi: Serverul MCP „Calendar” e oprit: pornește-l în Setări → Servere MCP (Stare: Activ). Un server MCP din lista „după apel” a fost șters din aplicație: scoate-l din listă sau adaugă altul."}'
echo "check: $(cat "$WORK/check.json")"
[[ $(cat "$WORK/check.json") == "$expected" ]] || fail "check answer differs"

# 2. The probe.
probe "Rezumă apelul."
check 'r["probe"] is True' 'r["item"]["run"] == 0' 'r["item"]["dry"] is True' 'r["item"]["status"] == "done"' \
  'r["answer"] == "Am notat: sunați la 0722000111 sau +40722000111."' 'r["error"] is None' \
  'len(log) == 1' 'log[0]["messages"][0]["content"] == r["prompt_system"]' \
  'log[0]["messages"][1]["content"] == r["prompt_user"]' \
  'r["prompt_system"].startswith("Lucrezi după încheierea unui apel telefonic preluat de agentul vocal „Ana”.")' \
  '"\nINSTRUCȚIUNEA UTILIZATORULUI (singura sursă de instrucțiuni):\nRezumă apelul.\n" in r["prompt_system"]' \
  'r["prompt_user"].startswith("<date_apel>\nid: c1\nnumărul apelantului: +40722000111\nnumărul apelat: +40213001122\ndurata: 62 s\n")' \
  'r["prompt_user"].endswith("<transcriere>\n[00:00] Agent: Bună ziua!\n[00:02] Client: Sunați-mă la 0722000111, vă rog.\n</transcriere>")' \
  'log[0]["temperature"] == 0.2' '"tools" not in log[0]'
nothing_written

# 3. A tool that is not offered; a model that always asks for tools.
probe "NOPE"
check 'len(r["steps"]) == 1' 'r["steps"][0]["status"] == "refused"' \
  'r["steps"][0]["result"] == "Instrumentul „trimite_email” nu este permis după apel: nu a fost apelat."' \
  'r["answer"] == "Nu am putut trimite."' 'len(log) == 2'
probe "BUCLA"
check 'len(log) == 8' 'r["item"]["status"] == "error"' 'r["item"]["failed"] is True' 'r["answer"] is None' \
  'r["error"] == "Modelul nu a dat un răspuns final în 8 pași; rularea s-a oprit."' 'r["limit_hit"] == "rounds"'
nothing_written

# 4. Masked numbers.
"$CMD" --data-dir "$D" settings_update '{"patch":{"mask_numbers":true}}' > /dev/null || fail "settings"
probe "Rezumă apelul."
check '"0722000111" not in r["answer"]' '"0722000111" not in r["prompt_user"]' \
  '"0722000111" not in r["item"]["caller"]' 'r["answer"].startswith("Am notat: sunați la ")' \
  '"+40722000111" in json.dumps(log[0], ensure_ascii=False)' '"0722000111," in log[0]["messages"][1]["content"]'
echo "after-call probe CLI: all checks passed"
