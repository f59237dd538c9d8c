#!/usr/bin/env bash
# The program's start-up settles the after-call runs an exit cut short:
# `corvane --headless` on a folder with two runs left running, one that had
# called no tool and one that had. The first is queued again and taken by
# the worker at once (the call has no agent left and the run kept none, so it
# ends skipped), the second is
# interrupted; the counts are logged once.
set -euo pipefail
. "$(dirname "$0")/../common/waits.sh"
CORVANE=$1
DEV=$2
WORK=$(mktemp -d)
PID=
cleanup() {
  if [[ -n $PID ]]; then kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [[ -f $WORK/out ]] && cat "$WORK/out" >&2; exit 1; }
D=$WORK/data
"$DEV" seed-calls "$D" 8 >/dev/null
sql() { sqlite3 "$D/corvane.sqlite" "$1"; }
read -r a b <<<"$(sql "SELECT id FROM calls WHERE source IN ('twilio', 'sip') ORDER BY id LIMIT 2" | tr '\n' ' ')"
[[ -n $b ]] || fail "no seeded calls"
# Recent calls: retention at start-up removes old ones.
sql "UPDATE calls SET started_at = CAST(strftime('%s', 'now') AS INTEGER) * 1000 - 60000,
  ended_at = CAST(strftime('%s', 'now') AS INTEGER) * 1000"
sql "DELETE FROM after_call_steps; DELETE FROM after_call_rounds; DELETE FROM after_call_runs;
UPDATE calls SET agent_id = NULL WHERE id = '$a';
INSERT INTO after_call_runs (call_id, run, status, created_at, updated_at, started_at)
  VALUES ('$a', 1, 'running', 1, 1, 5);
INSERT INTO after_call_rounds (call_id, run, idx, started_at) VALUES ('$a', 1, 0, 6);
INSERT INTO after_call_runs (call_id, run, status, created_at, updated_at, started_at)
  VALUES ('$b', 1, 'running', 1, 1, 5);
INSERT INTO after_call_steps (call_id, run, idx, tool, status, started_at) VALUES ('$b', 1, 0, 'crm', 'succeeded', 6);
INSERT INTO after_call_steps (call_id, run, idx, tool, status, started_at) VALUES ('$b', 1, 1, 'mail', 'running', 7);"

env -u DISPLAY -u WAYLAND_DISPLAY HOME="$WORK/home" CORVANE_DATA_DIR="$D" \
  "$CORVANE" --headless --ui-port 0 > "$WORK/out" 2>&1 &
PID=$!
resumed() {
  [[ $(sql "SELECT status FROM after_call_runs WHERE call_id = '$a'") == skipped ]] && return 0
  kill -0 "$PID" 2>/dev/null || fail "corvane ended"
  return 1
}
within 30 resumed || true
row=$(sql "SELECT status || '|' || skip_reason || '|' || error || '|' || (SELECT COUNT(*) FROM after_call_rounds WHERE call_id = '$a') FROM after_call_runs WHERE call_id = '$a'")
[[ $row == "skipped|agent_missing|Agentul apelului nu mai există.|0" ]] || fail "resumed run: $row"
row=$(sql "SELECT status || '|' || error FROM after_call_runs WHERE call_id = '$b'")
[[ $row == "interrupted|Aplicația s-a oprit în timpul rulării. Instrumentele deja apelate nu se repetă automat: verifică rezultatul și rulează din nou manual dacă e nevoie." ]] ||
  fail "interrupted run: $row"
[[ $(sql "SELECT group_concat(status, ',') FROM (SELECT status FROM after_call_steps WHERE call_id = '$b' ORDER BY idx)") == "succeeded,unknown" ]] ||
  fail "steps of the interrupted run"
within 20 grep -q 'rulări reluate' "$WORK/out" 2>/dev/null || true
[[ $(grep -c 'după apel: 1 rulări reluate, 1 întrerupte de oprirea aplicației (nu se repetă singure)' "$WORK/out") == 1 ]] ||
  fail "the recovery's log line"
echo ok
