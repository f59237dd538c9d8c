#!/usr/bin/env bash
# The alert commands as a person runs them: corvane-cmd on a data folder (the
# vault in a file store, the interface in English unless said) against one
# fake server speaking the Telegram Bot API and the Web2SMS gateway, whose
# address is written into both alert base settings with sqlite3. Status,
# the token checks, binding the chat of the latest message, the Web2SMS
# account, the test alert in Romanian (its request checked here with hashlib),
# the refusals of a second pair of fakes, and removing everything again.
#   cmd_test.sh CORVANE_CMD TESTS_DIR
set -euo pipefail
cmd="$1"
tests="$2"
# shellcheck source=../common/carrier_cmd.sh
source "$tests/common/carrier_cmd.sh"

TOKEN="4242:AAE-corvane_test_token"
KEY=KEY0123456789
SECRET=web2sms-secret-value

# start_fakes NAME WEB2SMS_SECRET BLOCKED: both modules on one server; sets BASE and LOG.
start_fakes() {
  cat >"$dir/$1.script" <<JSON
{"routes": [], "settings": {
  "telegram": {"bots": {"$TOKEN": {"username": "corvane_test_bot"}},
               "updates": {"$TOKEN": [
                 {"update_id": 500, "message": {"message_id": 1, "date": 1767225600, "text": "salut",
                  "chat": {"id": 1111, "type": "private", "first_name": "Ion"}}},
                 {"update_id": 501, "message": {"message_id": 2, "date": 1767225601, "text": "hello",
                  "chat": {"id": 2222, "type": "private", "first_name": "Ana", "last_name": "Pop"}}}]},
               "blocked_chats": $3},
  "web2sms": {"accounts": {"$KEY": "$2"}}}}
JSON
  LOG="$dir/$1.log"
  start_peer "$1" "$tests/peers/fakeprov.py" --record "$LOG" --script "$dir/$1.script" telegram web2sms
}
point_at() {
  setting alerts.telegram_api_base "\"$1\""
  setting alerts.web2sms_api_base "\"$1\""
}
# Every answer is kept, to look for the token in them at the end.
out() { local o; o=$(run "$@"); printf '%s\n' "$o" >>"$dir/outputs.txt"; printf '%s' "$o"; }
# The request lines recorded after line N of the record.
since() { tail -n +$(($1 + 1)) "$LOG" | /usr/bin/python3 -c 'import json,sys
for l in sys.stdin:
    e = json.loads(l)
    if "method" in e: print(json.dumps(e, ensure_ascii=False))'; }

start_fakes first "$SECRET" '[]'
FIRST_BASE=$BASE
FIRST_LOG=$LOG
mkdir -p "$D"
run alerts_status '{}' >/dev/null  # lays out the data folder
setting language '"en"'
point_at "$FIRST_BASE"

EMPTY='{"telegram":{"has_token":false,"bot":null,"chat_name":null},"web2sms":{"configured":false,"api_key":null,"sender":null}}'
expect "status before anything" "$(out alerts_status '{}')" "$EMPTY"

expect "a token with a space" "$(out alerts_telegram_connect '{"token":"12 34:AB"}')" \
  '{"code":"invalid_input","message":"The token doesn'"'"'t look like one from @BotFather (e.g. 123456:ABC…)."}'
expect "no request for a malformed token" "$(requests | wc -l)" "0"
expect "no token" "$(out alerts_telegram_connect '{"token":null}')" \
  '{"code":"invalid_input","message":"Paste the bot token you got from @BotFather."}'
expect "an unknown token" "$(out alerts_telegram_connect '{"token":"999:unknown"}')" \
  '{"code":"unauthorized","message":"Telegram rejected the bot token (Unauthorized). Check the token you got from @BotFather."}'

mark=$(wc -l <"$LOG")
expect "a known token binds the latest chat" "$(out alerts_telegram_connect "{\"token\":\"$TOKEN\"}")" \
  '{"telegram":{"has_token":true,"bot":"@corvane_test_bot","chat_name":"Ana Pop"},"web2sms":{"configured":false,"api_key":null,"sender":null}}'
expect "the Bot API calls" "$(since "$mark" | jq -c '[(.path | split("/") | last), .json]')" \
'["getMe",{}]
["getUpdates",{"allowed_updates":["message"],"timeout":0}]
["getUpdates",{"offset":502,"timeout":0}]
["sendMessage",{"chat_id":2222,"disable_web_page_preview":true,"text":"Corvane is connected. You'"'"'ll get call alerts here."}]'

expect "a blank sender" \
  "$(out alerts_web2sms_set '{"input":{"api_key":"KEY0123456789","secret_key":"x","sender":"   "}}')" \
  '{"code":"invalid_input","message":"Fill in the sender (the name approved in your Web2SMS account)."}'
expect "the Web2SMS account" \
  "$(out alerts_web2sms_set "{\"input\":{\"api_key\":\"$KEY\",\"secret_key\":\"$SECRET\",\"sender\":\"  Corvane  \"}}" | jq -c .web2sms)" \
  '{"configured":true,"api_key":"KEY0…6789","sender":"Corvane"}'

setting language '"ro"'
setting alert_phone '"+40722000111"'
mark=$(wc -l <"$LOG")
expect "the test alert in Romanian" "$(out alerts_test '{}')" \
  '[{"channel":"sms","ok":true,"message":"SMS trimis prin Web2SMS la +40 722 *** 111."},{"channel":"telegram","ok":true,"message":"Mesaj Telegram trimis către Ana Pop."}]'
check=$(since "$mark" | /usr/bin/python3 -c '
import base64, hashlib, json, sys
key, secret = sys.argv[1], sys.argv[2]
for line in sys.stdin:
    r = json.loads(line)
    if r["path"] != "/prepaid/message":
        continue
    raw = r["body"]
    body = json.loads(raw)
    keys = list(json.loads(raw, object_pairs_hook=lambda pairs: [k for k, _ in pairs]))
    text = "".join([body["apiKey"], body["nonce"], "POST", "/prepaid/message", body["sender"], body["recipient"],
                    body["message"], body["visibleMessage"], body["nonce"], secret])
    sig = hashlib.sha512(text.encode()).hexdigest()
    auth = "Basic " + base64.b64encode((key + ":" + sig).encode()).decode()
    print(keys == sorted(keys, key=lambda k: k.encode()), body["message"], "|", body["visibleMessage"], "|",
          body["recipient"], r["headers"].get("authorization") == auth)
' "$KEY" "$SECRET")
expect "the Web2SMS request" "$check" \
  "True Corvane: alerta de proba. Asa vei afla daca apelurile dau eroare. | Corvane: alerta de proba. Asa vei afla daca apelurile dau eroare. | +40722000111 True"

start_fakes second "another-secret" '[2222]'
point_at "$BASE"
setting language '"en"'
expect "the test alert refused on both sides" "$(out alerts_test '{}')" \
  '[{"channel":"sms","ok":false,"message":"SMS via Web2SMS: Web2SMS rejected the message (code 268435459): Invalid signature"},{"channel":"telegram","ok":false,"message":"Telegram: Telegram can'"'"'t write to the chat (Forbidden: bot was blocked by the user). Start the chat with the bot again."}]'

out alerts_web2sms_remove '{}' >/dev/null
expect "after removing both" "$(out alerts_telegram_disconnect '{}')" "$EMPTY"
sql "DELETE FROM settings WHERE key = 'alert_phone';"
expect "the test without any target" "$(out alerts_test '{}')" \
  '{"code":"invalid_input","message":"Fill in your phone number or connect Telegram, then try again."}'

leaks=0
grep -rqF "$TOKEN" "$D" "$dir/cmd.err" "$dir/outputs.txt" && leaks=1
expect "the token is in no output and no log file" "$leaks" "0"
exit $fail
