#!/usr/bin/env bash
# The call records through `corvane-dev record`, as a person checks them.
set -u
DEV="$1"
fail=0
check() {  # check NAME MODE INPUT EXPECTED-PREFIX
  local got
  got=$(printf '%s' "$3" | "$DEV" record "$2" "$1" 2>&1)
  if [[ "$got" != "$4"* ]]; then
    echo "FAIL: $1 $2 '$3'"
    echo "  got:  $got"
    echo "  want: $4…"
    fail=1
  fi
}
check CallLatency read-text '[1,2]' 'invalid length 2, expected struct CallLatency with 4 elements at line 1 column '
check CallLatency read-text '{}' '{"stt_ms":null,"llm_ms":null,"tts_ms":null,"switches":[]}'
check CallLatency read-text '{"switches":null}' 'invalid type: null, expected a sequence at line 1 column '
check TurnMeta read-text '[null,null,null,true]' '{"tool_name":null,"tool_args":null,"tool_result":null,"tool_ok":true,"interrupted":false,"stt_ms":null,"llm_ms":null,"tts_ms":null}'
check CallSelection read-value '{"ids":["a"]}' 'missing field `kind`'
check CallSelection read-value '{"kind":"all"}' 'unknown variant `all`, expected one of `ids`, `filter`, `callers`'
check CallEndedEvent to-value '{"call_id":"c1","source":"sip","status":"resolved","duration_ms":0,"error":null,"end_reason":null}' '{"call_id":"c1","duration_ms":0,"end_reason":null,"error":null,"source":"sip","status":"resolved"}'
exit $fail
