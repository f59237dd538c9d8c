#!/usr/bin/env bash
# Twilio over SIP as a person runs it: corvane-cmd on a data folder against
# the fake Twilio, whose address is written with sqlite3 as the REST, the
# Serverless and the upload base. The account "Test Co" is connected and
# one imported number is on a TwiML application. Connect, connect again,
# update the function, the status with its last report and its out-of-date
# function (what the real program installs), and disconnect three times
# with the domain's DELETE failing once. The uploaded source is run by node.
#   cmd_provision_test.sh CORVANE_CMD CORVANE_DEV TESTS_DIR
set -euo pipefail
cmd="$1"
dev="$2"
tests="$3"
# shellcheck source=../common/carrier_cmd.sh
source "$tests/common/carrier_cmd.sh"

SID=ACa1b2c3d4e5f60718293a4b5c6d7e8f90
TOKEN=0123456789abcdef0123456789abcdef
PN1=PN11111111111111111111111111111111
APP=AP00000000000000000000000000000001
cat >"$dir/state" <<EOF
{"account_sid":"$SID","auth_token":"$TOKEN","friendly_name":"Test Co","status":"active",
 "numbers":[{"sid":"$PN1","phone_number":"+40311111111","voice_url":"https://old.example/voice",
             "voice_method":"POST","voice_application_sid":"$APP"}]}
EOF

# start_fake [SCRIPT]: the fake on the kept state; sets BASE and LOG.
n=0
start_fake() {
  n=$((n + 1))
  local extra=()
  if [[ $# -ge 1 ]]; then
    printf '%s' "$1" >"$dir/script$n"
    extra=(--script "$dir/script$n")
  fi
  LOG="$dir/fake$n.log"
  start_peer "fake$n" "$tests/peers/carriers/twilio_fake.py" --record "$LOG" --state "$dir/state" "${extra[@]}"
  for key in twilio.api_base twilio.serverless_base twilio.serverless_upload_base; do setting "$key" "\"$BASE\""; done
}
# "METHOD path" of each request the fake recorded.
calls() { requests | jq -r '"\(.method) \(.path)"'; }
steps() { jq -c '[.steps[] | [.key, .ok, .detail]]' <<<"$1"; }

mkdir -p "$D"
run twilio_status '{}' >/dev/null  # lays out the data folder
setting language '"en"'
start_fake
expect "twilio connected" "$(run twilio_connect "{\"account_sid\":\"$SID\",\"auth_token\":\"$TOKEN\"}" | jq -r .connected)" "true"
"$dev" numbers "$D" import-twilio "$PN1" +40311111111 >/dev/null
ID=$(sql "SELECT id FROM numbers WHERE sid = '$PN1'")

# --- connect ------------------------------------------------------------------
request="{\"request\":{\"edge\":\" Dublin \",\"transport\":\"udp\",\"number_ids\":[\"$ID\"]}}"
out=$(run twilio_sip_connect "$request")
expect "connect ok" "$(jq .ok <<<"$out")" "true"
ENV=$(jq -r '.serverless.services[].environments[].domain_name' "$dir/state")
CL=$(jq -r '.sip.credential_lists | keys[0]' "$dir/state")
DOMAIN=$(jq -r '.sip.domains[].domain_name' "$dir/state")
matches "domain name" "$DOMAIN" '^corvane-[0-9a-f]{6}\.sip\.twilio\.com$'
expect "connect steps" "$(steps "$out")" \
  "[[\"account\",true,\"“Test Co” verified\"],[\"credential_list\",true,\"created ($CL)\"],[\"credential\",true,\"user “corvane” created\"],[\"domain\",true,\"created ($DOMAIN)\"],[\"mapping\",true,\"the list is mapped for registration\"],[\"function\",true,\"published at https://$ENV/corvane\"],[\"numbers\",true,\"1 number on SIP\"]]"
expect "the upload's fields in order" "$(jq -c '[.serverless.services[].versions[].parts[] | .[0]]' "$dir/state")" \
  '["Path","Visibility","Content"]'
expect "the number on the function" "$(jq -r '.numbers[0].voice_url' "$dir/state")" "https://$ENV/corvane"
expect "the number on the SIP route" "$(sql "SELECT route FROM numbers WHERE id = '$ID'")" "sip"

# The uploaded source, run by node as Twilio runs it.
jq -r '.serverless.services[].versions[].source' "$dir/state" >"$dir/corvane.js"
harness="$tests/twilio_sip_provisioning/function_harness.js"
reply() { node "$harness" "$dir/corvane.js" "$1" "$2" | jq -r .body; }
first='{"fb":"+40721000009","CallSid":"CA1","To":"+40721000009","From":"+12025550143"}'
want_first="<?xml version=\"1.0\" encoding=\"UTF-8\"?><Response><Dial answerOnBridge=\"true\" timeout=\"20\" action=\"/corvane?step=after&amp;fb=%2B40721000009\"><Sip>sip:corvane@$DOMAIN?X-Corvane-ParentSid=CA1&amp;X-Corvane-To=%2B40721000009&amp;X-Corvane-From=%2B12025550143</Sip></Dial></Response>"
for mode in with without; do
  expect "first request ($mode Twilio.Response)" "$(reply "$first" $mode)" "$want_first"
  expect "no answer, no fallback ($mode)" "$(reply '{"step":"after","DialCallStatus":"no-answer"}' $mode)" \
    '<?xml version="1.0" encoding="UTF-8"?><Response><Reject reason="busy"/></Response>'
  expect "answered ($mode)" "$(reply '{"step":"after","DialCallStatus":"answered"}' $mode)" \
    '<?xml version="1.0" encoding="UTF-8"?><Response></Response>'
  for event in "$first" '{"step":"after","DialCallStatus":"no-answer"}' '{"step":"after","DialCallStatus":"answered"}'; do
    if reply "$event" $mode | xmllint --noout - 2>/dev/null; then :; else echo "FAIL: xmllint ($mode) $event"; fail=1; fi
  done
done

# --- again: nothing is created -------------------------------------------------
before=$(calls | wc -l)
out=$(run twilio_sip_connect "$request")
expect "again ok" "$(jq .ok <<<"$out")" "true"
expect "again steps" "$(steps "$out")" \
  "[[\"account\",true,\"“Test Co” verified\"],[\"credential_list\",true,\"reused ($CL)\"],[\"credential\",true,\"user “corvane”, password updated\"],[\"domain\",true,\"reused ($DOMAIN)\"],[\"mapping\",true,\"the list is mapped for registration\"],[\"function\",true,\"already published (https://$ENV/corvane)\"],[\"numbers\",true,\"1 number on SIP\"]]"
expect "one Serverless request" "$(calls | tail -n +$((before + 1)) | grep -c ' /v1/' || true)" "1"
expect "nothing created" \
  "$(calls | tail -n +$((before + 1)) | grep -cE 'POST .*(CredentialLists|Credentials|Domains)\.json$|POST /v1/Services$' || true)" "0"
expect "update function" "$(run twilio_sip_update_function '{}')" \
  "{\"ok\":true,\"steps\":[{\"key\":\"function\",\"label\":\"Twilio function (TwiML)\",\"ok\":true,\"detail\":\"already published (https://$ENV/corvane)\"}]}"

# --- the Twilio SIP status shows what the program installed -------------------
printf 'twilio_sip_update_function {}\ntwilio_sip_status {}\n' >"$dir/status.script"
"$cmd" --data-dir "$D" --script "$dir/status.script" >"$dir/status.out" 2>>"$dir/cmd.err" || true
expect "the status carries the last report" "$(sed -n 2p "$dir/status.out" | jq -c .last_report)" \
  "$(sed -n 1p "$dir/status.out" | jq -c .)"
expect "the deployed function is current" "$(sed -n 2p "$dir/status.out" | jq -c '[.ready, .function_outdated]')" "[true,false]"
sql "UPDATE sip_accounts SET config = json_set(config, '\$.twilio.code_hash', 'older') WHERE kind = 'twilio'"
expect "an older function is out of date" "$(run twilio_sip_status '{}' | jq -c '[.function_outdated, .last_report]')" \
  "[true,null]"

# --- disconnect, the domain's DELETE failing once ------------------------------
SD=$(jq -r '.sip.domains | keys[0]' "$dir/state")
PASSWORD=$(jq -r '.sip.credential_lists[].credentials[].password' "$dir/state")
start_fake "{\"routes\":[{\"method\":\"DELETE\",\"path\":\"/2010-04-01/Accounts/$SID/SIP/Domains/$SD.json\",\"status\":500,\"once\":true,\"json\":{\"code\":20500,\"message\":\"Internal Server Error\"}}]}"
out=$(run twilio_sip_disconnect '{}')
expect "disconnect not ok" "$(jq .ok <<<"$out")" "false"
expect "disconnect steps" "$(steps "$out")" \
  '[["numbers",true,"1 number moved back to the tunnel"],["function",true,"deleted"],["mapping",true,"deleted"],["domain",false,"SIP domain: Twilio returned an error: Internal Server Error (Twilio code 20500)"],["credential_list",true,"deleted"]]'
expect "the kept application posted back" "$(jq -r '.numbers[0].voice_application_sid' "$dir/state")" "$APP"
expect "account disabled" "$(sql "SELECT enabled FROM sip_accounts WHERE kind = 'twilio'")" "0"
out=$(run twilio_sip_disconnect '{}')
expect "again: steps" "$(steps "$out")" \
  '[["numbers",true,"0 numbers moved back to the tunnel"],["domain",true,"deleted"],["account",true,"deleted"]]'
expect "again: ok" "$(jq .ok <<<"$out")" "true"
expect "and again" "$(run twilio_sip_disconnect '{}')" \
  '{"ok":true,"steps":[{"key":"account","label":"SIP connection","ok":true,"detail":"nothing to delete"}]}'
expect "nothing left at Twilio" \
  "$(jq -c '[(.sip.credential_lists | length), (.sip.domains | length), (.serverless.services | length)]' "$dir/state")" "[0,0,0]"
expect "neither the SIP password nor the token in the log" \
  "$(grep -c -e "$PASSWORD" -e "$TOKEN" "$dir/cmd.err" || true)" "0"

if ((fail)); then
  echo "--- corvane-cmd stderr"; tail -20 "$dir/cmd.err"
fi
exit $fail
