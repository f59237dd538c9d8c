#!/usr/bin/env bash
# The Twilio account commands as a person runs them: corvane-cmd on a data
# folder (the vault in a file store, the interface in English) against the
# fake Twilio API, whose address is written into `twilio.api_base` with
# sqlite3 (with "///" after it). Status before connecting, a refused token,
# connecting, the three-page number list, the numbers pointed at the public
# address when the account connects (one of them refused by Twilio), a
# suspended account and disconnecting.
#   cmd_account_test.sh CORVANE_CMD CORVANE_DEV TESTS_DIR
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
PN3=PN33333333333333333333333333333333
account() {  # account STATUS
  cat <<EOF
{"account_sid":"$SID","auth_token":"$TOKEN","friendly_name":"Salon Test","status":"$1","page_cap":1,
 "numbers":[
  {"sid":"$PN1","phone_number":"+40311111111","friendly_name":"Recepție","voice_url":"https://old.example/voice",
   "voice_method":"POST","voice_application_sid":"AP00000000000000000000000000000001"},
  {"sid":"$PN2","phone_number":"+40322222222","voice_url":""},
  {"sid":"$PN3","phone_number":"+40333333333","friendly_name":"Depozit"}]}
EOF
}

# start_fake NAME STATUS [SCRIPT]: runs a fake, sets BASE and LOG.
start_fake() {
  local name=$1
  account "$2" >"$dir/$name.state"
  local extra=()
  if [[ $# -ge 3 ]]; then
    printf '%s' "$3" >"$dir/$name.script"
    extra=(--script "$dir/$name.script")
  fi
  LOG="$dir/$name.log"
  start_peer "$name" "$tests/peers/carriers/twilio_fake.py" --record "$LOG" --state "$dir/$name.state" "${extra[@]}"
}

start_fake plain active
mkdir -p "$D"
run twilio_status '{}' >/dev/null  # lays out the data folder
setting language '"en"'
setting twilio.api_base "\"$BASE///\""

expect "status before connecting" "$(run twilio_status '{}')" \
  '{"connected":false,"account_sid_masked":null,"friendly_name":null,"error":null,"rejected":false}'

out=$(run twilio_connect "{\"account_sid\":\"$SID\",\"auth_token\":\"wrong-token-0123456789\"}")
expect "wrong token refused" "$(jq -r .code <<<"$out")" "unauthorized"
expect "wrong token stores no account" "$(sql "SELECT count(*) FROM settings WHERE key LIKE 'twilio.account%'")" "0"
expect "wrong token stores no token" \
  "$(sql "SELECT count(*) FROM settings WHERE key = 'secrets.index' AND value LIKE '%twilio_auth_token%'")" "0"

"$dev" numbers "$D" import-twilio "$PN3" +40333333333 >/dev/null
expect "connect" "$(run twilio_connect "{\"account_sid\":\" $SID \",\"auth_token\":\"$TOKEN\"}")" \
  '{"connected":true,"account_sid_masked":"ACa1…8f90","friendly_name":"Salon Test","error":null,"rejected":false}'
basic="Basic $(printf '%s:%s' "$SID" "$TOKEN" | base64 -w0)"
expect "every request after the refused one with the account's basic auth" \
  "$(requests | tail -n +2 | jq -r '.headers.authorization' | sort -u)" "$basic"
expect "every path under /2010-04-01/" \
  "$(requests | jq -r '.raw_path' | grep -vc '^/2010-04-01/Accounts/' || true)" "0"

list=$(run twilio_list_numbers '{}')
expect "three numbers" "$(jq length <<<"$list")" "3"
expect "PN2 named by its number" "$(jq -c '.[1] | [.friendly_name, .voice_url]' <<<"$list")" '["+40322222222",null]'
expect "PN1 as Twilio names it" "$(jq -c '.[0] | [.friendly_name, .imported]' <<<"$list")" '["Recepție",false]'
expect "PN3 imported" "$(jq -c '.[2].imported' <<<"$list")" "true"
expect "three pages" "$(requests | jq -r 'select(.path | endswith("/IncomingPhoneNumbers.json")) | .query' | wc -l)" "3"

# The numbers follow the public address when the account connects; Twilio
# refuses PN2.
"$dev" numbers "$D" import-twilio "$PN1" +40311111111 Recepție >/dev/null
"$dev" numbers "$D" import-twilio "$PN2" +40322222222 >/dev/null
setting public_url '"https://pub.example"'
start_fake sync active "{\"routes\":[{\"method\":\"POST\",\"path\":\"/2010-04-01/Accounts/$SID/IncomingPhoneNumbers/$PN2.json\",\"status\":500,\"json\":{\"code\":20500,\"message\":\"Internal Server Error\"}}]}"
setting twilio.api_base "\"$BASE///\""
cat >"$dir/connect.script" <<EOF
twilio_connect {"account_sid":"$SID","auth_token":"$TOKEN"}
wait data:changed {"entity":"numbers"}
EOF
"$cmd" --data-dir "$D" --script "$dir/connect.script" >"$dir/script.out" 2>>"$dir/cmd.err" || true
expect "script answered" "$(head -1 "$dir/script.out" | jq -r .connected)" "true"
want='[["VoiceUrl","https://pub.example/twilio/voice"],["VoiceMethod","POST"],["StatusCallback","https://pub.example/twilio/status"],["StatusCallbackMethod","POST"],["VoiceApplicationSid",""],["TrunkSid",""]]'
for pn in "$PN1" "$PN2" "$PN3"; do
  expect "six fields in order for $pn" \
    "$(requests | jq -c "select(.method == \"POST\" and (.path | endswith(\"/$pn.json\"))) | .form")" "$want"
done
expect "PN2 refused: status error" "$(sql "SELECT status FROM numbers WHERE sid = '$PN2'")" "error"
expect "PN1 taken: status unassigned" "$(sql "SELECT status FROM numbers WHERE sid = '$PN1'")" "unassigned"
expect "PN1's earlier configuration kept" "$(sql "SELECT value FROM settings WHERE key = 'twilio.prev_voice.$PN1'")" \
  '{"voice_url":"https://old.example/voice","voice_method":"POST","status_callback":"","status_callback_method":"POST","voice_application_sid":"AP00000000000000000000000000000001","trunk_sid":""}'
expect "PN1 now points at the public address" \
  "$(jq -r ".numbers[0].voice_url" "$dir/sync.state")" "https://pub.example/twilio/voice"

start_fake suspended suspended
setting twilio.api_base "\"$BASE///\""
expect "suspended account rejected" "$(run twilio_status '{}' | jq -c '[.connected, .rejected, .friendly_name]')" \
  '[true,true,"Salon Test"]'
expect "disconnect" "$(run twilio_disconnect '{}')" "null"
expect "numbers kept" "$(sql "SELECT count(*) FROM numbers")" "3"
expect "status after disconnecting" "$(run twilio_status '{}')" \
  '{"connected":false,"account_sid_masked":null,"friendly_name":null,"error":null,"rejected":false}'

if ((fail)); then
  echo "--- corvane-cmd stderr"; tail -20 "$dir/cmd.err"
fi
exit $fail
