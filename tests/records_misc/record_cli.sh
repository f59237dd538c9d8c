#!/usr/bin/env bash
# The developer tool reads these records from standard input exactly as the
# stores and commands do.
set -euo pipefail
dev="$1"
fail=0
check() {  # check NAME MODE INPUT EXPECTED
  local got
  got=$(printf '%s' "$3" | "$dev" record "$2" "$1" || true)
  if [[ "$got" != "$4" ]]; then
    echo "FAIL: $1 $2 '$3'"; echo "  got:      $got"; echo "  expected: $4"; fail=1
  fi
}
check ScheduleInterval read-text '{"day":300,"start_min":0,"end_min":1}' \
  'invalid value: integer `300`, expected u8 at line 1 column 10'
check Schedule read-text '{}' '{"always_on":true,"name":"","intervals":[]}'
check ForwardRules read-text '{}' '{"rules":[],"unknown_agent_id":null}'
check SipConfig read-value '{}' \
  '{"mode":"register","server":"","port":null,"transport":"udp","username":"","auth_username":null,"realm":null,"outbound_proxy":null,"register_expires":600,"keepalive":true,"keepalive_interval_s":25,"codecs":["g722","pcmu","pcma"],"dtmf_mode":"rfc4733","transfer_mode":"refer","did_source":"to","did_header":null,"tls_verify":true,"max_calls":4,"twilio_edge":null,"twilio":null,"telnyx":null}'
check AfterCallHistoryQuery read-value '{"agent_id":"a","filter":"all","limit":5}' 'missing field `search`'
check TelnyxRawNumber read-value '{"id":"1","phone_number":"+40","tags":null}' \
  'invalid type: null, expected a sequence'
check TunnelState to-value '{"state":"running","url":"https://x","download_progress":0.6,"error":null}' \
  '{"download_progress":0.6000000238418579,"error":null,"state":"running","url":"https://x"}'
exit $fail
