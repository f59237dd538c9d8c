#!/usr/bin/env bash
# `corvane-dev db open` on a new file logs every migration in order, a second
# run logs none, and SQLite itself reads the result as a healthy version-38
# database in WAL mode with incremental vacuum.
set -euo pipefail
tool="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
db="$dir/x.sqlite"

"$tool" db open "$db" 2>"$dir/first.log" >/dev/null
grep -o 'db: migrarea [0-9a-z_]* aplicată' "$dir/first.log" | awk '{print $3}' >"$dir/applied"
expected=$(printf '%04d\n' $(seq 1 38))
actual=$(cut -c1-4 "$dir/applied")
[[ "$actual" == "$expected" ]] || { echo "migrations logged: $(cat "$dir/applied")"; exit 1; }
[[ "$(head -1 "$dir/applied")" == "0001_init" && "$(tail -1 "$dir/applied")" == "0038_call_search_names" ]] || exit 1

"$tool" db open "$db" 2>"$dir/second.log" >/dev/null
if grep -q 'migrarea' "$dir/second.log"; then echo "second open migrated again"; exit 1; fi

out=$(sqlite3 "$db" "PRAGMA user_version; PRAGMA journal_mode; PRAGMA auto_vacuum; PRAGMA integrity_check; PRAGMA foreign_key_check")
[[ "$out" == $'38\nwal\n2\nok' ]] || { echo "pragmas: $out"; exit 1; }
tables=$(sqlite3 "$db" "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")
[[ "$tables" == 27 ]] || { echo "tables: $tables"; exit 1; }
echo ok
