#!/usr/bin/env bash
# The Telnyx commands as a person runs them: corvane-cmd on a data folder
# (the vault in a file store, the interface in English) against the fake
# Telnyx API, its address written into `telnyx.api_base` and the SIP server
# into `telnyx.sip_server` with sqlite3, numbers stored with corvane-dev.
# corvane-cmd runs no user agents: the connection is saved, not started.
#   cmd_test.sh CORVANE_CMD CORVANE_DEV TESTS_DIR
set -euo pipefail
cmd="$1"
dev="$2"
tests="$3"
# shellcheck source=../common/carrier_cmd.sh
source "$tests/common/carrier_cmd.sh"
KEY=KEY0123456789abcdefghijKLMN
cat >"$dir/state.json" <<STATE
{"api_key":"$KEY","balance":"12.50",
 "numbers":[{"id":"n1","phone_number":"+12025550100","connection_id":"old-conn"},
            {"id":"n2","phone_number":"+40311111111","connection_id":null}],
 "connections":[],"fail":[]}
STATE
start_fake telnyx_fake.py

count() { requests | wc -l; }

mkdir -p "$D"
run settings_get '{}' >/dev/null  # lays out the data folder
setting language '"en"'
setting telnyx.api_base "\"$BASE/v2\""
setting telnyx.sip_server '"127.0.0.1:5099"'

expect "no key: the list" "$(run telnyx_list_numbers '{}')" \
  '{"code":"missing_key","message":"The Telnyx account isn'"'"'t connected. Connect it in Numbers & SIP."}'

expect "a 19-byte key" "$(run telnyx_connect '{"api_key":"KEY0123456789abcdef"}' | jq -r .message)" \
  "Paste the full API key from the Telnyx portal (Account settings → Keys & Credentials → API Keys)."
expect "no request for it" "$(count)" "0"

refused=$(run telnyx_connect '{"api_key":"WRONG0123456789abcdefghij"}' | jq -r .message)
expect "a refused key" "${refused%%check the key*}" "Telnyx rejected the API key (401): "

status=$(run telnyx_connect "{\"api_key\":\"  $KEY  \"}")
expect "a good key in blanks" "$(jq -c 'del(.account_id, .connection_name)' <<<"$status")" \
  '{"connected":true,"key_masked":"••••KLMN","ready":true,"registrar":"127.0.0.1","error":null,"rejected":false}'
if [[ "$(jq -r .connection_name <<<"$status")" =~ ^Corvane\ corvane[0-9a-f]{10}$ ]]; then
  echo "ok - the connection's name"
else
  echo "FAIL: the connection's name: $(jq -r .connection_name <<<"$status")"; fail=1
fi
expect "one POST" "$(requests | jq -r 'select(.method == "POST") | .path')" "/v2/credential_connections"
expect "the user agent is not started here" \
  "$(grep -c 'programul acesta nu rulează agenți SIP' "$dir/cmd.err" || true)" "1"

ACC=$(sql "SELECT id FROM sip_accounts WHERE kind = 'telnyx'")
"$dev" numbers "$D" import telnyx n1 +12025550100 "$ACC" >/dev/null
"$dev" numbers "$D" import telnyx n2 +40311111111 "$ACC" >/dev/null
N1=$(sql "SELECT id FROM numbers WHERE sid = 'n1'")
echo '{"fallback_number":"+40700000001"}' | "$dev" numbers "$D" update "$N1" >/dev/null
before=$(count)
second() { requests | tail -n +$((before + 1)); }
out=$(run telnyx_connect '{}')
expect "{} after importing two numbers" "$(jq -r .ready <<<"$out")" "true"
expect "no POST" "$(second | jq -r 'select(.method == "POST") | .path' | wc -l)" "0"
expect "one connection PATCH" \
  "$(second | jq -r 'select(.method == "PATCH" and (.path | startswith("/v2/credential_connections/"))) | .path' | wc -l)" "1"
CONN=$(jq -r '.connections[0].id' "$dir/state.json")
expect "both moved" "$(jq -c '[.numbers[].connection_id]' "$dir/state.json")" "[\"$CONN\",\"$CONN\"]"
expect "HD voice for +1 only" "$(second | jq -c 'select(.json.hd_voice_enabled == true) | .path')" '"/v2/phone_numbers/n1"'
expect "forwarding for the one with a fallback" \
  "$(second | jq -c 'select(.path | endswith("/voice")) | [.path, .json.call_forwarding.forwards_to]')" \
  '["/v2/phone_numbers/n1/voice","+40700000001"]'
expect "the old connection kept" "$(sql "SELECT value FROM settings WHERE key = 'telnyx.prev_connection.n1'")" '"old-conn"'
before=$(count)
run telnyx_connect '{}' >/dev/null
expect "a third run moves nothing" "$(second | jq -c 'select(.json.connection_id != null)' | wc -l)" "0"
expect "the list marks both" "$(run telnyx_list_numbers '{}' | jq -c '[.[].imported]')" "[true,true]"
exit $fail
