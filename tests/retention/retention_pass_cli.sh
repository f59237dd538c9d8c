#!/usr/bin/env bash
# One retention pass from the developer tool on calls that sqlite3 wrote:
# a global period of 7 days, an agent of rule 0, an agent of rule 365, calls
# without agent and an old live call.
set -euo pipefail
CMD=$1
DEV=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data CORVANE_SECRET_STORE=memory
unset CORVANE_DATA_DIR
D=$WORK/d
fail() { echo "FAIL: $*" >&2; exit 1; }

"$CMD" --data-dir "$D" settings_update '{"patch":{"retention_days":7,"test_retention":"keep"}}' >/dev/null
DB=$D/corvane.sqlite
DAY=86400000
NOW=$(date +%s%3N)
ago() { echo $((NOW - $1 * DAY)); }
trigger=$(sqlite3 "$DB" "SELECT sql FROM sqlite_master WHERE name = 'calls_caller_key_insert'")
# The search index's triggers too: the program fills the emptied index again
# from these rows when it next opens the file.
search_triggers=$(sqlite3 "$DB" "SELECT group_concat(sql, ';' || char(10)) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'call^_search^_%' ESCAPE '^'")
drop_search=$(sqlite3 "$DB" "SELECT group_concat('DROP TRIGGER ' || name, ';' || char(10)) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'call^_search^_%' ESCAPE '^'")
[[ -n $trigger ]] || fail "no caller-key trigger"
stage='{"kind":"cloud","provider":"openai","model":"gpt-4o-mini"}'
sqlite3 "$DB" <<SQL
BEGIN;
INSERT INTO agents (id, name, status, stt, llm, tts, privacy, created_at, updated_at) VALUES
  ('agentA', 'A', 'active', '$stage', '$stage', '$stage', '{"retention_days":0}', 0, 0),
  ('agentB', 'B', 'active', '$stage', '$stage', '$stage', '{"retention_days":365}', 0, 0);
DROP TRIGGER calls_caller_key_insert;
$drop_search;
DELETE FROM call_search_refs;
INSERT INTO calls (id, agent_id, agent_name, source, direction, status, started_at, extracted) VALUES
  ('a0000100', 'agentA', 'A', 'twilio', 'inbound', 'resolved', $(ago 100), '[]'),
  ('b0000100', 'agentB', 'B', 'twilio', 'inbound', 'resolved', $(ago 100), '[]'),
  ('b0000400', 'agentB', 'B', 'twilio', 'inbound', 'resolved', $(ago 400), '[]'),
  ('n0000010', NULL, 'X', 'twilio', 'inbound', 'resolved', $(ago 10), '[]'),
  ('n0000003', NULL, 'X', 'twilio', 'inbound', 'resolved', $(ago 3), '[]'),
  ('live0010', NULL, 'X', 'twilio', 'inbound', 'live', $(ago 10), '[]');
$trigger;
$search_triggers;
COMMIT;
SQL
out=$("$DEV" retention pass "$D" 2>/dev/null) || fail "first pass: $out"
[[ $out == '{"deleted":2}' ]] || fail "first pass: $out"
out=$("$DEV" retention pass "$D" 2>/dev/null) || fail "second pass: $out"
[[ $out == '{"deleted":0}' ]] || fail "second pass: $out"
left=$(sqlite3 "$DB" "SELECT group_concat(id) FROM (SELECT id FROM calls ORDER BY id)")
[[ $left == a0000100,b0000100,live0010,n0000003 ]] || fail "left: $left"
# A folder that isn't a data folder it can open: the error record, exit 1.
touch "$WORK/file"
if out=$("$DEV" retention pass "$WORK/file" 2>/dev/null); then fail "a file opened: $out"; fi
[[ $out == '{"code":'* ]] || fail "error record: $out"
echo ok
