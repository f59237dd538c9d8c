#!/usr/bin/env bash
# A call left "live" by a crash is closed by the start-up recovery; SQLite
# itself then reads the closed state.
set -euo pipefail
tool="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$tool" seed-calls "$dir" 20 >/dev/null
db="$dir/corvane.sqlite"
sqlite3 "$db" "UPDATE calls SET status = 'resolved' WHERE status = 'live'"
sqlite3 "$db" "UPDATE calls SET status = 'live', ended_at = NULL, duration_ms = NULL, error = NULL, end_reason = NULL WHERE rowid IN (SELECT rowid FROM calls ORDER BY id LIMIT 2)"
[[ "$(sqlite3 "$db" "select count(*) from calls where status = 'live'")" == 2 ]] || { echo "no live calls"; exit 1; }
n=$("$tool" calls recover "$dir" 2>/dev/null)
[[ "$n" == 2 ]] || { echo "recovered: $n"; exit 1; }
out=$(sqlite3 "$db" "select status,end_reason from calls where end_reason is not null")
expected=$'error|{"kind":"app_stopped","detail":null}\nerror|{"kind":"app_stopped","detail":null}'
[[ "$out" == "$expected" ]] || { echo "state: $out"; exit 1; }
[[ "$(sqlite3 "$db" "select count(*) from calls where status = 'live'")" == 0 ]] || exit 1
[[ "$("$tool" calls recover "$dir" 2>/dev/null)" == 0 ]] || exit 1
echo ok
