#!/usr/bin/env bash
# The Zadarma commands as a person runs them: corvane-cmd on a data folder
# (the vault in a file store, the interface in English) against the fake
# Zadarma API, which checks every signature; its address is written into
# `zadarma.api_base` and the SIP server into `zadarma.sip_server` with
# sqlite3, numbers stored with corvane-dev.
#   cmd_test.sh CORVANE_CMD CORVANE_DEV TESTS_DIR
set -euo pipefail
cmd="$1"
dev="$2"
tests="$3"
# shellcheck source=../common/carrier_cmd.sh
source "$tests/common/carrier_cmd.sh"
KEY=zk0123456789abcdef
SECRET=zs0123456789abcdef
cat >"$dir/state.json" <<STATE
{"api_key":"$KEY","api_secret":"$SECRET","balance":12.5,"currency":"USD",
 "sips":[{"id":"555001","display_name":"Front"},{"id":"555002","display_name":"Back"}],
 "pbx":{"pbx_id":"1234","numbers":["100","101"]},
 "numbers":[{"number":"0040310000001","status":"on","sip":"555002","number_name":"Office"}],
 "sip_redirection":{},"pbx_redirection":{},"fail":[]}
STATE
start_fake zadarma_fake.py

mkdir -p "$D"
run settings_get '{}' >/dev/null  # lays out the data folder
setting language '"en"'
setting zadarma.api_base "\"$BASE\""
setting zadarma.sip_server '"127.0.0.1:5098"'

expect "no keys: the status" "$(run zadarma_status '{}')" \
  '{"connected":false,"key_masked":null,"api_ok":false,"account_id":null,"sip_login":null,"extension":null,"ready":false,"registrar":null,"error":null,"rejected":false}'

keys="\"api_key\":\"$KEY\",\"api_secret\":\"$SECRET\""
expect "an extension the PBX doesn't have" \
  "$(run zadarma_connect "{\"sip_login\":\"1234-102\",\"sip_password\":\"pw\",$keys}" | jq -r .message)" \
  "Extension 1234-102 isn't in the Zadarma account's PBX. Its extensions: 1234-100, 1234-101."
expect "a signature made with another secret" \
  "$(run zadarma_connect "{\"sip_login\":\"555001\",\"sip_password\":\"pw\",\"api_key\":\"$KEY\",\"api_secret\":\"zsOTHER0123456789\"}" | jq -r .message)" \
  "Zadarma rejected the API key (Not authorized): check the key and secret in your Zadarma account (Settings → Integrations and API → Keys)."
status=$(run zadarma_connect "{\"sip_login\":\"555001\",\"sip_password\":\"pw555001\",$keys}")
expect "a plain login" "$(jq -c '{sip_login, extension, ready, registrar}' <<<"$status")" \
  '{"sip_login":"555001","extension":null,"ready":true,"registrar":"127.0.0.1"}'

ACC=$(sql "SELECT id FROM sip_accounts WHERE kind = 'zadarma'")
# Stored with another E.164 than the carrier's number gives.
"$dev" numbers "$D" import zadarma zadarma:0040310000001 +40310000009 "$ACC" >/dev/null
before=$(requests | wc -l)
run zadarma_connect '{}' >/dev/null
expect "the re-run routes the number by its listed form" \
  "$(requests | tail -n +$((before + 1)) | jq -r 'select(.path == "/v1/direct_numbers/set_sip_id/") | .body')" \
  "format=json&number=0040310000001&sip_id=555001"
expect "its earlier SIP id kept" "$(sql "SELECT value FROM settings WHERE key = 'zadarma.prev_sip.0040310000001'")" '"555002"'
expect "the list" "$(run zadarma_list_numbers '{}' | jq -c '.[0] | {e164, sip, imported}')" \
  '{"e164":"+40310000001","sip":"555001","imported":true}'
exit $fail
