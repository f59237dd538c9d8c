#!/usr/bin/env bash
# The deletion commands from a shell on calls that sqlite3 wrote: a live call
# with its recording, a finished call whose stored recording is its own
# <id>.wav, one whose stored recording is a link leading out of the
# recordings folder, a keyless test call, an orphan file and an old log;
# then the test discard and the safety-copy folders.
set -euo pipefail
CMD=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data CORVANE_SECRET_STORE=memory
unset CORVANE_DATA_DIR
D=$WORK/d
R=$D/recordings
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$CMD" --data-dir "$D" "$@"; }
expect() {
  local want=$1 out
  shift
  out=$(run "$@") || true
  [[ $out == "$want" ]] || fail "$1: $out"
}
bytes() { head -c "$2" /dev/zero >"$1"; }

run settings_update '{"patch":{"language":"en","test_retention":"keep"}}' >/dev/null
NOW=$(date +%s%3N)

DB=$D/corvane.sqlite
trigger=$(sqlite3 "$DB" "SELECT sql FROM sqlite_master WHERE name = 'calls_caller_key_insert'")
# The search index's triggers too: the program fills the emptied index again
# from these rows when it next opens the file.
search_triggers=$(sqlite3 "$DB" "SELECT group_concat(sql, ';' || char(10)) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'call^_search^_%' ESCAPE '^'")
drop_search=$(sqlite3 "$DB" "SELECT group_concat('DROP TRIGGER ' || name, ';' || char(10)) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'call^_search^_%' ESCAPE '^'")
[[ -n $trigger ]] || fail "no caller-key trigger"
mkdir -p "$R" "$D/logs" "$WORK/outside"
bytes "$R/live0001.wav" 500
bytes "$R/done0001.wav" 1000
bytes "$R/test0001.wav" 2000
bytes "$R/orphan.wav" 100
bytes "$WORK/outside/target.wav" 700
ln -s "$WORK/outside/target.wav" "$R/link.wav"
# Files older than the sweep (a file written as it starts is kept).
touch -h -d '1 hour ago' "$R"/*
sqlite3 "$DB" <<SQL
BEGIN;
DROP TRIGGER calls_caller_key_insert;
$drop_search;
DELETE FROM call_search_refs;
INSERT INTO calls (id, agent_name, source, direction, from_number, to_number, status, started_at, extracted,
                   caller_key, recording_path) VALUES
  ('live0001', 'Ana', 'twilio', 'inbound', '+40722000111', '+40213001122', 'live', $NOW, '[]', '40722000111', NULL),
  ('done0001', 'Ana', 'twilio', 'inbound', '+40722000111', '+40213001122', 'resolved', $NOW, '[]', '40722000111',
   '$R/done0001.wav'),
  ('link0001', 'Ana', 'sip', 'inbound', '+40722000999', '+40213001122', 'hangup', $NOW, '[]', '40722000999',
   '$R/link.wav'),
  ('test0001', 'Ana', 'test_voice', 'inbound', NULL, NULL, 'resolved', $NOW, '[]', NULL, NULL);
$trigger;
$search_triggers;
COMMIT;
SQL
cat >"$D/logs/old.log" <<'LOG'
keep: nothing here
apel done0001 încheiat
id=link0001, stare=hangup
[test0001] gata
longer done0001x stays
other case DONE0001 stays
LOG
printf 'crlf "done0001"\r\nlast line\r\n' >>"$D/logs/old.log"

ALL='{"selection":{"kind":"filter","filter":{}}}'
expect '{"calls":3,"tests":1,"recordings":2,"recording_bytes":3000,"live_skipped":1,"people":3}' \
  call_delete_preview "$ALL"
expect '{"code":"invalid_input","message":"A call in progress can'"'"'t be deleted."}' \
  call_delete '{"ids":["live0001","done0001"]}'
expect '{"code":"not_found","message":"The call doesn'"'"'t exist."}' call_delete '{"ids":["zzzzzzzz"]}'
expect '0' call_delete '{"ids":[]}'

out=$(run --events call_delete_where "$ALL") || fail "call_delete_where: $out"
[[ $(tail -n 1 <<<"$out") == '{"deleted":3,"live_skipped":1,"recordings_removed":3,"bytes_freed":3100}' ]] ||
  fail "call_delete_where: $out"
progress=$(grep '^event calls:delete_progress ' <<<"$out" | tail -n 1)
[[ $progress == 'event calls:delete_progress {"done":5,"total":5}' ]] || fail "progress: $out"
after=$(sed -n '/^event calls:delete_progress {"done":5,"total":5}$/,$p' <<<"$out" | grep '^event data:changed ' | head -n 1)
[[ $after == 'event data:changed {"entity":"calls","id":null}' ]] || fail "data:changed: $out"

[[ -f $R/live0001.wav && -L $R/link.wav && -f $WORK/outside/target.wav ]] || fail "kept files: $(ls -la "$R")"
[[ ! -e $R/done0001.wav && ! -e $R/test0001.wav && ! -e $R/orphan.wav ]] || fail "removed files: $(ls -la "$R")"
want=$'keep: nothing here\nlonger done0001x stays\nother case DONE0001 stays\nlast line\r'
[[ $(cat "$D/logs/old.log") == "$want" ]] || fail "log: $(cat -A "$D/logs/old.log")"
[[ $(sqlite3 "$DB" "SELECT group_concat(id) FROM calls") == live0001 ]] || fail "rows left"

sqlite3 "$DB" <<SQL
BEGIN;
DROP TRIGGER calls_caller_key_insert;
$drop_search;
DELETE FROM call_search_refs;
INSERT INTO calls (id, agent_name, source, direction, status, started_at, extracted) VALUES
  ('test0002', 'Ana', 'test_chat', 'inbound', 'resolved', $NOW, '[]'),
  ('tele0002', 'Ana', 'twilio', 'inbound', 'resolved', $NOW, '[]');
$trigger;
$search_triggers;
COMMIT;
SQL
expect '0' call_test_discard '{"ids":["test0002","tele0002"]}'
run settings_update '{"patch":{"test_retention":"discard"}}' >/dev/null
expect '1' call_test_discard '{"ids":["test0002","tele0002"]}'
[[ $(sqlite3 "$DB" "SELECT group_concat(id) FROM (SELECT id FROM calls ORDER BY id)") == live0001,tele0002 ]] ||
  fail "test discard"

mkdir -p "$D/backup-2025-01-01-000000/sub" "$D/backup-" "$D/Backup-x"
bytes "$D/backup-2025-01-01-000000/sub/copy" 1000
bytes "$D/backup-/copy" 2500
bytes "$D/Backup-x/copy" 400
bytes "$D/backup-notes.txt" 50
expect '{"count":2,"bytes":3500}' backups_info '{}'
expect '2' backups_delete '{}'
expect '{"count":0,"bytes":0}' backups_info '{}'
[[ -d $D/Backup-x && -f $D/backup-notes.txt ]] || fail "non-backups removed"
echo ok
