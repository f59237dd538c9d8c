#!/usr/bin/env bash
# corvane-dev after-call report: the report of a detail read from standard
# input with its final newline, local times by --tz; an unreadable detail
# prints the reader's error record with exit status 1.
set -euo pipefail
tool="$1"
fail() { echo "FAIL: $*" >&2; exit 1; }
detail='{"item":{"call_id":"c1","run":1,"status":"done","skip_reason":null,"dry":false,"created_at":1767225600000,"duration_ms":null,"provider":null,"model":null,"cost_usd":null,"caller":null,"call_source":"sip","call_started_at":0,"call_duration_ms":null,"outcome":"Called nothing","tools_called":0,"failed":false,"warnings":[]},"probe":false,"answer":null,"error":null,"instructions":"Note it.","tools":[],"prompt_system":null,"prompt_user":null,"rounds":[],"steps":[],"limit_hit":null,"input_tokens":null,"output_tokens":null,"started_at":null,"finished_at":null}'
out=$(printf '%s' "$detail" | "$tool" after-call report --lang en --tz 120; echo x)
want=$'“After the call” · call c1 · run 1\nDate: 2026-01-01 02:00 · Status: done\nCall: unknown number · phone call\n\nRESULT\n  Called nothing\n\nINSTRUCTION (at the time of the run):\n  Note it.\n\nSTEPS:\n  (no steps)\n\nTECHNICAL DATA:\n  Call: c1 · run: 1\nx'
[[ "$out" == "$want" ]] || fail "report: $out"
# Romanian unless --lang; the offset defaults to 0.
out=$(printf '%s' "$detail" | "$tool" after-call report)
[[ "$out" == *$'Data: 2026-01-01 00:00 · Stare: gata\n'* ]] || fail "romanian: $out"
set +e
out=$(printf '{"item":' | "$tool" after-call report --tz 120)
rc=$?
set -e
[[ $rc == 1 && "$out" == '{"code":"invalid_input",'* ]] || fail "unreadable: $rc $out"
set +e
"$tool" after-call report --tz abc </dev/null >/dev/null 2>&1
rc=$?
set -e
[[ $rc == 2 ]] || fail "bad --tz: $rc"
echo ok
