#!/usr/bin/env bash
# Run by dev_test.sh under dbus-run-session: the fake notification server
# on the private bus, a forwarded failure and one that was not forwarded
# raised on the data folder, then the notifications received, one JSON a line.
#   notify_check.sh CORVANE_DEV TESTS_DIR DATA_DIR WORK_DIR
set -uo pipefail
dev="$1" tests="$2" D="$3" dir="$4"
. "$tests/common/waits.sh"
rec="$dir/notify.log"
: >"$rec"
/usr/bin/python3 "$tests/peers/notification_server.py" --record "$rec" >"$dir/notify.out" 2>"$dir/notify.err" &
pid=$!
within 20 grep -q '^READY' "$dir/notify.out" 2>/dev/null || true
grep -q '^READY' "$dir/notify.out" || { echo "the notification server did not start"; cat "$dir/notify.err"; }
"$dev" alert raise --data-dir "$D" --lang en \
  '{"class":"failure","forwarded":true,"code":"provider_unavailable","detail":"The agent could not start."}' >/dev/null 2>&1
"$dev" alert raise --data-dir "$D" --lang en \
  '{"class":"failure","forwarded":false,"provider":"openai","code":"timeout","detail":"Timed out."}' >/dev/null 2>&1
kill "$pid"
wait "$pid" 2>/dev/null
jq -c . "$rec"
