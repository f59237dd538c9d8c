#!/usr/bin/env bash
# corvane-cmd call_get on a data folder whose call has after-call runs: the
# detail carries the latest run with its steps; a call without runs has none.
set -euo pipefail
CMD=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data CORVANE_SECRET_STORE=memory
unset CORVANE_DATA_DIR
D=$WORK/d
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$CMD" --data-dir "$D" "$@"; }
run settings_get '{}' >/dev/null
DB=$D/corvane.sqlite
trigger=$(sqlite3 "$DB" "SELECT sql FROM sqlite_master WHERE name = 'calls_caller_key_insert'")
# The search index's triggers too: the program fills the emptied index again
# from these rows when it next opens the file.
search_triggers=$(sqlite3 "$DB" "SELECT group_concat(sql, ';' || char(10)) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'call^_search^_%' ESCAPE '^'")
drop_search=$(sqlite3 "$DB" "SELECT group_concat('DROP TRIGGER ' || name, ';' || char(10)) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'call^_search^_%' ESCAPE '^'")
sqlite3 "$DB" <<SQL
BEGIN;
DROP TRIGGER calls_caller_key_insert;
$drop_search;
DELETE FROM call_search_refs;
INSERT INTO calls (id, agent_name, source, direction, status, started_at, extracted) VALUES
  ('with', 'Ana', 'sip', 'inbound', 'resolved', 1000, '[]'),
  ('without', 'Ana', 'sip', 'inbound', 'resolved', 2000, '[]');
$trigger;
$search_triggers;
INSERT INTO after_call_tool_lists (id, tools)
  VALUES (70, '[{"server_name":"Docs","tool":"search","description":"","parameters":"{}"}]');
INSERT INTO after_call_runs (call_id, run, status, created_at, updated_at, answer, tool_list_id, warnings)
  VALUES ('with', 1, 'done', 1, 1, 'first', NULL, NULL),
         ('with', 2, 'done', 2, 2, 'second', 70, '["w"]');
INSERT INTO after_call_steps (call_id, run, idx, server_name, tool, args, status, result, started_at, round)
  VALUES ('with', 2, 0, 'Docs', 'search', '{"q":1}', 'succeeded', 'ok', 5, 0);
COMMIT;
SQL
out=$(run call_get '{"id":"with"}')
want='"after_call":{"call_id":"with","run":2,"status":"done","dry":false,"provider":null,"model":null,"answer":"second","error":null,"steps":[{"idx":0,"server_name":"Docs","tool":"search","args":"{\"q\":1}","status":"succeeded","result":"ok","started_at":5,"finished_at":null,"round":0}],"started_at":null,"finished_at":null,"duration_ms":null,"cost_usd":null,"input_tokens":null,"output_tokens":null,"tools_offered":["search"],"warnings":["w"]}'
[[ $out == *"$want"* ]] || fail "with: $out"
out=$(run call_get '{"id":"without"}')
[[ $out == *'"after_call":null'* ]] || fail "without: $out"
echo ok
