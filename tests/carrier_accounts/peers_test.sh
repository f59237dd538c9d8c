#!/usr/bin/env bash
# The Telnyx and Zadarma account commands as a person runs them: corvane-cmd
# on a data folder (the vault in a file store, the interface in English),
# keys set with `corvane-dev vault --data-dir`, SIP rows inserted with
# sqlite3. Telnyx is fakeprov answering the routes of a script in Telnyx's
# wire format; Zadarma is the Zadarma fake, which refuses any request whose
# signature is not the one Zadarma computes.
#   peers_test.sh CORVANE_CMD CORVANE_DEV TESTS_DIR
set -euo pipefail
cmd="$1"
dev="$2"
tests="$3"
# shellcheck source=../common/carrier_cmd.sh
source "$tests/common/carrier_cmd.sh"

mkdir -p "$D"
run settings_get '{}' >/dev/null  # lays out the data folder
setting language '"en"'
now=$(date +%s000)
# The requests of the log FILE, one JSON object a line.
requests_of() { LOG="$1" requests; }

# --- Telnyx -------------------------------------------------------------------
PN=1293384261075731499
number() {  # number CONNECTION: the phone number resource with that connection
  printf '{"data":{"record_type":"phone_number","id":"%s","phone_number":"+13125550123","status":"active","connection_id":%s}}' \
    "$PN" "$1"
}
cat >"$dir/telnyx.script" <<EOF
{"routes":[
 {"method":"GET","path":"/v2/balance","json":{"data":{"record_type":"balance","balance":"12.50","available_credit":"12.50","pending":"0.00","currency":"USD"}}},
 {"method":"GET","path":"/v2/phone_numbers/$PN","json":$(number '"OLD"')},
 {"method":"PATCH","path":"/v2/phone_numbers/$PN","json":$(number '"C1"')},
 {"method":"PATCH","path":"/v2/phone_numbers/$PN/voice","json":$(number '"C1"')},
 {"method":"DELETE","path":"/v2/credential_connections/C1","status":404,
  "json":{"errors":[{"code":"10005","title":"Resource not found","detail":"The connection was not found."}]}}]}
EOF
TLOG="$dir/telnyx.log"
start_peer telnyx "$tests/peers/fakeprov.py" --record "$TLOG" --script "$dir/telnyx.script"
setting telnyx.api_base "\"$BASE/v2\""
"$dev" vault --data-dir "$D" set provider:telnyx_api_key KEY0123456789 >/dev/null

expect "import without a Telnyx SIP account" "$(run telnyx_import_number "{\"id\":\"$PN\"}")" \
  '{"code":"invalid_input","message":"The Telnyx connection isn'"'"'t ready: click “Reconnect” on Telnyx in Numbers & SIP."}'
expect "nothing sent for it" "$(requests_of "$TLOG" | wc -l)" "0"

sql "INSERT INTO sip_accounts(id, kind, label, enabled, config, created_at, updated_at) VALUES('tx1', 'telnyx', 'Telnyx', 1,
  '{\"username\":\"corvane-abc\",\"telnyx\":{\"connection_id\":\"C1\",\"connection_name\":\"corvane-abc\"}}', $now, $now)"
expect "telnyx_status" "$(run telnyx_status '{}')" \
  '{"connected":true,"key_masked":"••••6789","account_id":"tx1","ready":true,"registrar":null,"connection_name":"corvane-abc","error":null,"rejected":false}'
expect "the status asked the balance with the key" \
  "$(requests_of "$TLOG" | jq -c '[.method, .path, .headers.authorization]')" '["GET","/v2/balance","Bearer KEY0123456789"]'

before=$(requests_of "$TLOG" | wc -l)
out=$(run telnyx_import_number "{\"id\":\"$PN\"}")
expect "the imported number" "$(jq -c '[.sid, .["e164"], .route, .sip_account_id]' <<<"$out")" \
  "[\"$PN\",\"+13125550123\",\"sip\",\"tx1\"]"
expect "moved onto C1 with HD voice, with the key" \
  "$(requests_of "$TLOG" | tail -n +$((before + 1)) | jq -c 'select(.method == "PATCH") | [.path, .json, .headers.authorization]')" \
  "[\"/v2/phone_numbers/$PN\",{\"connection_id\":\"C1\"},\"Bearer KEY0123456789\"]
[\"/v2/phone_numbers/$PN\",{\"hd_voice_enabled\":true},\"Bearer KEY0123456789\"]"
expect "its connection before" "$(sql "SELECT value FROM settings WHERE key = 'telnyx.prev_connection.$PN'")" '"OLD"'

ID=$(jq -r .id <<<"$out")
before=$(requests_of "$TLOG" | wc -l)
out=$(run number_update "{\"id\":\"$ID\",\"patch\":{\"fallback_number\":\"0040 721 000 000\"}}")
expect "the fallback number stored" "$(jq -r .fallback_number <<<"$out")" "+40721000000"
expect "forwarding on failure switched on" \
  "$(requests_of "$TLOG" | tail -n +$((before + 1)) | jq -cS '[.method, .path, .json]')" \
  "[\"PATCH\",\"/v2/phone_numbers/$PN/voice\",{\"call_forwarding\":{\"call_forwarding_enabled\":true,\"forwarding_type\":\"on-failure\",\"forwards_to\":\"+40721000000\"}}]"

before=$(requests_of "$TLOG" | wc -l)
expect "telnyx_disconnect" "$(run telnyx_disconnect '{}')" \
  '{"ok":true,"steps":[{"key":"numbers","label":"Numbers","ok":true,"detail":"1 released in Telnyx"},{"key":"connection","label":"Telnyx SIP connection","ok":true,"detail":"deleted from Telnyx"},{"key":"local","label":"App","ok":true,"detail":"the Telnyx connection and numbers were removed"}]}'
expect "back to OLD, forwarding off, the connection deleted" \
  "$(requests_of "$TLOG" | tail -n +$((before + 1)) | jq -cS '[.method, .path, .json]')" \
  "[\"PATCH\",\"/v2/phone_numbers/$PN\",{\"connection_id\":\"OLD\"}]
[\"PATCH\",\"/v2/phone_numbers/$PN/voice\",{\"call_forwarding\":{\"call_forwarding_enabled\":false,\"forwarding_type\":\"on-failure\",\"forwards_to\":\"\"}}]
[\"DELETE\",\"/v2/credential_connections/C1\",null]"
expect "number, row and settings gone" \
  "$(sql "SELECT (SELECT count(*) FROM numbers) || ' ' || (SELECT count(*) FROM sip_accounts) || ' ' || (SELECT count(*) FROM settings WHERE key LIKE 'telnyx.prev_connection.%' OR key LIKE 'telnyx.failover.%')")" \
  "0 0 0"
expect "the key gone" "$("$dev" vault --data-dir "$D" known provider:telnyx_api_key 2>/dev/null || true)" ""

# --- Zadarma ------------------------------------------------------------------
ZKEY=zk0123456789abcdef
ZSECRET=zs0123456789abcdef
cat >"$dir/zadarma.state" <<EOF
{"api_key":"$ZKEY","api_secret":"$ZSECRET","numbers":[{"number":"40312345678","status":"on","sip":"555111"}],"fail":[]}
EOF
ZLOG="$dir/zadarma.log"
start_peer zadarma "$tests/peers/carriers/zadarma_fake.py" --record "$ZLOG" --state "$dir/zadarma.state"
setting zadarma.api_base "\"$BASE\""
"$dev" vault --data-dir "$D" set provider:zadarma_api_key "$ZKEY" >/dev/null
"$dev" vault --data-dir "$D" set provider:zadarma_api_secret "$ZSECRET" >/dev/null
sql "INSERT INTO sip_accounts(id, kind, label, enabled, config, created_at, updated_at) VALUES('zd1', 'zadarma', 'Zadarma', 1,
  '{\"username\":\"100200\"}', $now, $now)"

out=$(run zadarma_import_number '{"id":" 40312345678 "}')
expect "the imported number" "$(jq -c '[.sid, .["e164"], .status, .sip_account_id]' <<<"$out")" \
  '["zadarma:40312345678","+40312345678","unassigned","zd1"]'
expect "routed to the login, signed as Zadarma checks" \
  "$(requests_of "$ZLOG" | jq -c 'select(.method == "PUT") | [.path, .body]')" \
  '["/v1/direct_numbers/set_sip_id/","format=json&number=40312345678&sip_id=100200"]'
expect "the fake took it" "$(jq -r '.numbers[0].sip' "$dir/zadarma.state")" "100200"
expect "its SIP id before" "$(sql "SELECT value FROM settings WHERE key = 'zadarma.prev_sip.40312345678'")" '"555111"'

expect "zadarma_disconnect" "$(run zadarma_disconnect '{}')" \
  '{"ok":true,"steps":[{"key":"numbers","label":"Numbers","ok":true,"detail":"1 released in Zadarma"},{"key":"local","label":"App","ok":true,"detail":"the Zadarma connection and numbers were removed"}]}'
expect "PUT back to its SIP id" "$(requests_of "$ZLOG" | jq -c 'select(.method == "PUT") | .body' | tail -1)" \
  '"format=json&number=40312345678&sip_id=555111"'
expect "the fake has it back" "$(jq -r '.numbers[0].sip' "$dir/zadarma.state")" "555111"
expect "number, row and setting gone" \
  "$(sql "SELECT (SELECT count(*) FROM numbers) || ' ' || (SELECT count(*) FROM sip_accounts) || ' ' || (SELECT count(*) FROM settings WHERE key LIKE 'zadarma.prev_%')")" \
  "0 0 0"
expect "the key and secret gone" \
  "$("$dev" vault --data-dir "$D" known provider:zadarma_api_key 2>/dev/null || true)$("$dev" vault --data-dir "$D" known provider:zadarma_api_secret 2>/dev/null || true)" ""

if ((fail)); then
  echo "--- corvane-cmd stderr"; tail -20 "$dir/cmd.err"
fi
exit $fail
