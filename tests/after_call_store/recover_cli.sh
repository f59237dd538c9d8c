#!/usr/bin/env bash
# corvane-dev after-call recover on a seeded data folder: an unstarted run
# goes back to the queue, a started one is interrupted; a second pass finds
# nothing; a broken database prints the error record.
set -euo pipefail
tool="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$tool" seed-calls "$dir" 20 >/dev/null
db="$dir/corvane.sqlite"
sqlite3 "$db" "UPDATE after_call_runs SET status = 'done' WHERE status = 'running'"
read -r a b <<<"$(sqlite3 "$db" "SELECT id FROM calls ORDER BY id LIMIT 2" | tr '\n' ' ')"
sqlite3 "$db" "DELETE FROM after_call_runs WHERE call_id IN ('$a', '$b');
DELETE FROM after_call_steps WHERE call_id IN ('$a', '$b');
DELETE FROM after_call_rounds WHERE call_id IN ('$a', '$b');
INSERT OR IGNORE INTO after_call_tool_lists (tools) VALUES ('[]');
INSERT INTO after_call_runs (call_id, run, status, created_at, updated_at, started_at, tool_list_id, instructions)
  VALUES ('$a', 1, 'running', 1, 1, 5, (SELECT id FROM after_call_tool_lists WHERE tools = '[]'), 'do');
INSERT INTO after_call_steps (call_id, run, idx, tool, status, started_at) VALUES ('$a', 1, 0, 'x', 'refused', 6);
INSERT INTO after_call_rounds (call_id, run, idx, started_at) VALUES ('$a', 1, 0, 6);
INSERT INTO after_call_runs (call_id, run, status, created_at, updated_at) VALUES ('$b', 1, 'running', 1, 1);
INSERT INTO after_call_steps (call_id, run, idx, tool, status, started_at) VALUES ('$b', 1, 0, 'y', 'succeeded', 6);
INSERT INTO after_call_steps (call_id, run, idx, tool, status, started_at) VALUES ('$b', 1, 1, 'z', 'running', 7);"
out=$("$tool" after-call recover "$dir")
[[ "$out" == '{"resumed":1,"interrupted":1}' ]] || { echo "first pass: $out"; exit 1; }
q() { sqlite3 "$db" "$1"; }
[[ "$(q "SELECT status || '|' || COALESCE(started_at, tool_list_id, instructions, 'null') FROM after_call_runs WHERE call_id = '$a'")" == "pending|null" ]] || { echo "resumed row"; exit 1; }
[[ "$(q "SELECT COUNT(*) FROM after_call_steps WHERE call_id = '$a'") $(q "SELECT COUNT(*) FROM after_call_rounds WHERE call_id = '$a'")" == "0 0" ]] || { echo "journal left"; exit 1; }
[[ "$(q "SELECT status || '|' || duration_ms || '|' || error FROM after_call_runs WHERE call_id = '$b'")" == "interrupted|0|Aplicația s-a oprit în timpul rulării. Instrumentele deja apelate nu se repetă automat: verifică rezultatul și rulează din nou manual dacă e nevoie." ]] || { echo "interrupted row"; exit 1; }
[[ "$(q "SELECT group_concat(status || ':' || COALESCE(result, '-'), ',') FROM (SELECT * FROM after_call_steps WHERE call_id = '$b' ORDER BY idx)")" == "succeeded:-,unknown:Rezultat necunoscut: aplicația s-a oprit în timpul apelului." ]] || { echo "steps"; exit 1; }
out=$("$tool" after-call recover --lang en "$dir")
[[ "$out" == '{"resumed":0,"interrupted":0}' ]] || { echo "second pass: $out"; exit 1; }
# A database error is the error record with exit status 1.
sqlite3 "$db" "DROP TABLE after_call_rounds"
set +e
out=$("$tool" after-call recover --lang en "$dir")
rc=$?
set -e
[[ $rc == 1 && "$out" == *'"code":"db"'* ]] || { echo "error: $rc $out"; exit 1; }
echo ok
