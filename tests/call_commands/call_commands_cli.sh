#!/usr/bin/env bash
# The call commands from a shell on a fresh data folder, the interface in
# English; then a CSV export of calls that sqlite3 wrote into the file.
set -euo pipefail
CMD=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data CORVANE_SECRET_STORE=memory
unset CORVANE_DATA_DIR
D=$WORK/d
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$CMD" --data-dir "$D" "$@"; }
# The exact answer (status 0) or error record (status 1).
expect() {
  local want=$1 out
  shift
  out=$(run "$@") || true
  [[ $out == "$want" ]] || fail "$1: $out"
}

run settings_update '{"patch":{"language":"en"}}' >/dev/null

expect '{"items":[],"total":0,"page":1,"page_size":200}' call_list '{"filter":{"page":0,"page_size":1000}}'
expect '{"agents_total":0,"agents_active":0,"numbers_total":0,"calls_live":0,"calls_today":0,"people_today":0,"calls_30d":0,"resolved_today_pct":null,"cost_today_usd":null,"cost_month_usd":null,"calls_today_by_agent":[]}' \
  dashboard_stats '{"day_start_ms":0,"month_start_ms":0}'
expect '[]' number_list '{}'
expect '{"code":"not_found","message":"The call doesn'"'"'t exist."}' call_get '{"id":"zzzzzzzz"}'
expect '{"code":"not_found","message":"The agent doesn'"'"'t exist."}' agent_stats '{"agent_id":"x","period":"days7"}'
if run call_get '{"id":"zzzzzzzz"}' >/dev/null; then fail "an unknown call answered with status 0"; fi

# sqlite3 has none of the program's SQL functions: the caller-key trigger is
# set aside while the calls go in with their keys, and put back as it was.
DB=$D/corvane.sqlite
trigger=$(sqlite3 "$DB" "SELECT sql FROM sqlite_master WHERE name = 'calls_caller_key_insert'")
# The search index's triggers too: the program fills the emptied index again
# from these rows when it next opens the file.
search_triggers=$(sqlite3 "$DB" "SELECT group_concat(sql, ';' || char(10)) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'call^_search^_%' ESCAPE '^'")
drop_search=$(sqlite3 "$DB" "SELECT group_concat('DROP TRIGGER ' || name, ';' || char(10)) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'call^_search^_%' ESCAPE '^'")
[[ -n $trigger ]] || fail "no caller-key trigger"
sqlite3 "$DB" <<SQL
BEGIN;
DROP TRIGGER calls_caller_key_insert;
$drop_search;
DELETE FROM call_search_refs;
INSERT INTO calls (id, agent_name, source, direction, from_number, to_number, status, mode, started_at,
                   duration_ms, cost_usd, summary, extracted, caller_key) VALUES
  ('first', 'Ana', 'twilio', 'inbound', '+40722000111', '+40213001122', 'resolved', 'local', 1700000000000,
   1500, 0.0125, 'Hi, "you"', '[]', '40722000111'),
  ('second', 'Ana', 'sip', 'inbound', '+40722000111', '+40213001122', 'hangup', NULL, 1700000100000,
   2500, 2, '=1+1', '[]', '40722000111'),
  ('third', 'Ana', 'twilio', 'inbound', NULL, '+40213001122', 'error', 'cloud', 1700000200000,
   999, NULL, NULL, '[]', NULL);
$trigger;
$search_triggers;
COMMIT;
SQL

csv=$WORK/calls.csv
echo "stale content that must go" > "$csv"
out=$(run call_export_csv "{\"filter\":{},\"path\":\"$csv\",\"tz_offset_min\":180}")
[[ $out == 3 ]] || fail "export answer: $out"
[[ $(head -c 3 "$csv" | od -An -tx1 | tr -d ' ') == efbbbf ]] || fail "no byte-order mark"
! grep -q $'\r' "$csv" || fail "a carriage return in the file"
mapfile -t lines < <(tail -c +4 "$csv")
[[ ${#lines[@]} == 4 ]] || fail "lines: ${#lines[@]}"
[[ ${lines[0]} == 'ID,Date,Caller number,Calls from this number,Called number,Forwarded from,Agent,Engine,Source,Outcome,Verdict,Verdict reason,Duration (s),Cost (USD),Summary' ]] ||
  fail "header: ${lines[0]}"
[[ ${lines[1]} == 'third,2023-11-15 01:16,,,+40213001122,,Ana,Cloud,Phone (Twilio),Error,,,1,,' ]] || fail "row 1: ${lines[1]}"
[[ ${lines[2]} == "second,2023-11-15 01:15,+40722000111,2,+40213001122,,Ana,,Phone (SIP),Caller hung up,,,2,2.0000,'=1+1" ]] ||
  fail "row 2: ${lines[2]}"
[[ ${lines[3]} == 'first,2023-11-15 01:13,+40722000111,2,+40213001122,,Ana,Local,Phone (Twilio),Resolved,,,2,0.0125,"Hi, ""you"""' ]] ||
  fail "row 3: ${lines[3]}"
[[ $(tail -c 1 "$csv" | od -An -tx1 | tr -d ' ') == 0a ]] || fail "last record without its line feed"

run call_export_csv "{\"filter\":{},\"path\":\"$csv\",\"tz_offset_min\":-300}" >/dev/null
[[ $(tail -n 1 "$csv") == 'first,2023-11-14 17:13,'* ]] || fail "-300: $(tail -n 1 "$csv")"

run settings_update '{"patch":{"language":"it"}}' >/dev/null
run call_export_csv "{\"filter\":{},\"path\":\"$csv\",\"tz_offset_min\":0}" >/dev/null
[[ $(tail -c +4 "$csv" | head -n 1 | cut -d, -f7) == Agente ]] || fail "Italian header: $(head -n 1 "$csv")"
[[ $(tail -n 1 "$csv" | cut -d, -f8) == Locale ]] || fail "Italian mode: $(tail -n 1 "$csv")"

run settings_update '{"patch":{"language":"en","mask_numbers":true}}' >/dev/null
run call_export_csv "{\"filter\":{},\"path\":\"$csv\",\"tz_offset_min\":0}" >/dev/null
[[ $(tail -n 1 "$csv" | cut -d, -f3) == '+40 722 *** 111' ]] || fail "masked: $(tail -n 1 "$csv")"

expect '{"code":"io","message":"File access error: No such file or directory"}' \
  call_export_csv "{\"filter\":{},\"path\":\"$WORK/missing/calls.csv\",\"tz_offset_min\":0}"
echo ok
