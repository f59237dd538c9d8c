#!/usr/bin/env bash
# The number and SIP account commands as a person runs them: corvane-cmd on
# a data folder (the vault in a file store, the interface in English, "Take
# calls" on, a manual public address) against the fake Twilio API connected
# with twilio_connect; SIP rows inserted with sqlite3, other numbers stored
# with corvane-dev.
#   cmd_numbers_test.sh CORVANE_CMD CORVANE_DEV TESTS_DIR
set -euo pipefail
cmd="$1"
dev="$2"
tests="$3"
# shellcheck source=../common/carrier_cmd.sh
source "$tests/common/carrier_cmd.sh"

SID=ACa1b2c3d4e5f60718293a4b5c6d7e8f90
TOKEN=0123456789abcdef0123456789abcdef
PN1=PN11111111111111111111111111111111
PN2=PN22222222222222222222222222222222
PN4=PN44444444444444444444444444444444
PN5=PN55555555555555555555555555555555
cat >"$dir/twilio.state" <<EOF
{"account_sid":"$SID","auth_token":"$TOKEN","friendly_name":"Salon Test","status":"active","page_cap":50,
 "numbers":[
  {"sid":"$PN1","phone_number":"+40311111111","friendly_name":"Recepție","voice_url":"https://old.example/voice",
   "voice_method":"POST","voice_application_sid":"AP00000000000000000000000000000001"},
  {"sid":"$PN2","phone_number":"+40312345602","friendly_name":"(031) 234-5602","voice_url":""},
  {"sid":"$PN4","phone_number":"+40314444444","friendly_name":"Depozit"}]}
EOF
printf '%s' "{\"routes\":[{\"method\":\"POST\",\"path\":\"/2010-04-01/Accounts/$SID/IncomingPhoneNumbers/$PN2.json\",\"status\":500,\"json\":{\"code\":20500,\"message\":\"Internal Server Error\"}}]}" >"$dir/twilio.script"
LOG="$dir/twilio.log"
start_peer twilio "$tests/peers/carriers/twilio_fake.py" --record "$LOG" --state "$dir/twilio.state" \
  --script "$dir/twilio.script"

posts() {  # posts PN: the forms posted to the number, one JSON list a line
  /usr/bin/python3 -c 'import json,sys
for l in open(sys.argv[1]):
    e = json.loads(l)
    if e.get("method") == "POST" and e.get("path", "").endswith("/" + sys.argv[2] + ".json"):
        print(json.dumps(e["form"], ensure_ascii=False, separators=(",", ":")))' "$LOG" "$1"; }
number_id() { sql "SELECT id FROM numbers WHERE sid = '$1'"; }

mkdir -p "$D"
run tunnel_status '{}' >/dev/null  # lays out the data folder
setting language '"en"'
setting auto_answer 'true'
setting public_url '"https://pub.example"'
setting twilio.api_base "\"$BASE\""
expect "twilio_connect" "$(run twilio_connect "{\"account_sid\":\"$SID\",\"auth_token\":\"$TOKEN\"}" | jq -r .connected)" "true"

# --- number_import ------------------------------------------------------------
out=$(run number_import "{\"sid\":\" $PN1 \"}")
expect "PN1 imported on the stream route" "$(jq -c '[.sid, .label, .status, .route]' <<<"$out")" \
  "[\"$PN1\",\"Recepție\",\"unassigned\",\"stream\"]"
expect "PN1's six webhook fields" "$(posts "$PN1" | tail -1)" \
  '[["VoiceUrl","https://pub.example/twilio/voice"],["VoiceMethod","POST"],["StatusCallback","https://pub.example/twilio/status"],["StatusCallbackMethod","POST"],["VoiceApplicationSid",""],["TrunkSid",""]]'
set +e
out=$("$cmd" --data-dir "$D" number_import "{\"sid\":\"$PN2\"}" 2>>"$dir/cmd.err")
status=$?
set -e
expect "PN2 stored in error, exit 0" "$(jq -c '[.label, .status]' <<<"$out") $status" '["","error"] 0'
expect "PN1 again: conflict" "$(run number_import "{\"sid\":\"$PN1\"}")" \
  '{"code":"conflict","message":"The number is already imported."}'

# --- number_set_route ---------------------------------------------------------
PN1_ID=$(number_id "$PN1")
expect "route sip without Twilio SIP" "$(run number_set_route "{\"id\":\"$PN1_ID\",\"route\":\"sip\"}")" \
  '{"code":"invalid_input","message":"First connect Twilio over SIP (“Connect over SIP, no tunnel”)."}'
now=$(date +%s000)
resources='{"domain_name":"corvane-1234.sip.twilio.com","domain_sid":"SD1","credential_list_sid":"CL1","credential_sid":"CR1","registration_mapping_sid":"RM1","service_sid":"ZS1","service_unique_name":"corvane-1234","environment_sid":"ZE1","function_sid":"ZH1","build_sid":null,"function_domain":"corvane-1234-dev.twil.io","code_hash":null}'
twilio_config=$(jq -c --argjson r "$resources" '.twilio = $r | .twilio_edge = "dublin"' <<<'{"server":"corvane-1234.sip.dublin.twilio.com","transport":"udp","username":"corvane"}')
sql "INSERT INTO sip_accounts(id, kind, label, enabled, config, created_at, updated_at) VALUES('tw1', 'twilio', 'Twilio', 1, '$twilio_config', $now, $now)"
expect "route sip, connection incomplete" "$(run number_set_route "{\"id\":\"$PN1_ID\",\"route\":\"sip\"}")" \
  '{"code":"invalid_input","message":"The Twilio SIP connection isn'"'"'t complete: run “Connect over SIP” again."}'
sql "INSERT INTO sip_accounts(id, kind, label, enabled, config, created_at, updated_at) VALUES('gen1', 'generic', 'Birou', 0, '{\"server\":\"sip.example.com\",\"username\":\"100\"}', $now, $now)"
"$dev" numbers "$D" add-sip gen1 +40215550100 Birou >/dev/null
GEN_ID=$(sql "SELECT id FROM numbers WHERE sip_account_id = 'gen1'")
expect "route of a generic account's number" "$(run number_set_route "{\"id\":\"$GEN_ID\",\"route\":\"sip\"}")" \
  '{"code":"invalid_input","message":"Only Twilio numbers can choose between SIP and the tunnel."}'

# A complete, enabled connection: a new number goes over SIP.
complete=$(jq -c '.twilio.build_sid = "ZB1"' <<<"$twilio_config")
sql "UPDATE sip_accounts SET config = '$complete' WHERE id = 'tw1'"
out=$(run number_import "{\"sid\":\"$PN4\"}")
expect "PN4 imported on the SIP route" "$(jq -c '[.route, .sip_account_id]' <<<"$out")" '["sip","tw1"]'
expect "PN4 points at the routing function" "$(posts "$PN4" | tail -1 | jq -r '.[0] | join("=")')" \
  "VoiceUrl=https://corvane-1234-dev.twil.io/corvane"

# --- number_remove ------------------------------------------------------------
expect "remove PN1" "$(run number_remove "{\"id\":\"$PN1_ID\"}")" "null"
expect "PN1's old address and application posted back" "$(posts "$PN1" | tail -1 | jq -c '[.[0][1], .[4][1]]')" \
  '["https://old.example/voice","AP00000000000000000000000000000001"]'
expect "PN1 gone with its kept configuration" \
  "$(sql "SELECT count(*) FROM numbers WHERE sid = '$PN1'") $(sql "SELECT count(*) FROM settings WHERE key = 'twilio.prev_voice.$PN1'")" "0 0"
PN2_ID=$(number_id "$PN2")
expect "remove PN2 refused by Twilio" "$(run number_remove "{\"id\":\"$PN2_ID\"}")" \
  '{"code":"provider","message":"The number'"'"'s webhook couldn'"'"'t be released in Twilio: The number: Twilio returned an error: Internal Server Error (Twilio code 20500) The number wasn'"'"'t removed."}'
expect "PN2 kept" "$(sql "SELECT count(*) FROM numbers WHERE sid = '$PN2'")" "1"
"$dev" numbers "$D" import-twilio "$PN5" +40315555555 >/dev/null
expect "remove a number Twilio doesn't know" "$(run number_remove "{\"id\":\"$(number_id "$PN5")\"}")" "null"
expect "it is gone" "$(sql "SELECT count(*) FROM numbers WHERE sid = '$PN5'")" "0"

# --- SIP accounts -------------------------------------------------------------
new_input='{"label":"Birou nou","config":{"server":"sip.example.com","username":"101"},"password":"   ","enabled":true}'
before=$(sql "SELECT count(*) FROM sip_accounts")
expect "sip_account_save without a password" "$(run sip_account_save "{\"id\":null,\"input\":$new_input}")" \
  '{"code":"invalid_input","message":"Enter the SIP account password."}'
expect "sip_account_test without a password" "$(run sip_account_test "{\"id\":null,\"input\":$new_input}")" \
  '{"code":"invalid_input","message":"Enter the SIP account password."}'
expect "no row" "$(sql "SELECT count(*) FROM sip_accounts")" "$before"
sql "INSERT INTO sip_accounts(id, kind, label, enabled, config, created_at, updated_at) VALUES('tx1', 'telnyx', 'Telnyx', 1, '{\"server\":\"sip.telnyx.com\",\"username\":\"u\"}', $now, $now)"
expect "sip_account_save of the Telnyx row" "$(run sip_account_save "{\"id\":\"tx1\",\"input\":$new_input}")" \
  '{"code":"invalid_input","message":"The app manages the Telnyx connection: use “Reconnect” or “Disconnect” on Telnyx."}'

if ((fail)); then
  echo "--- corvane-cmd stderr"; tail -20 "$dir/cmd.err"
fi
exit $fail
