#!/usr/bin/env bash
# The alert core as a person drives it: corvane-dev alert on a data folder
# (the vault in a file store) whose bound Telegram chat is the fake Bot API
# (tests/peers/providers/telegram.py). Raising, the throttle as stored, the
# repeat after the window, the resolved notice, the Health and Balance texts,
# a folder without any target, the hourly check's low Twilio balance, and the
# desktop notification rule under a private session bus.
#   dev_test.sh CORVANE_DEV TESTS_DIR
set -euo pipefail
dev="$1"
tests="$2"
cmd=/bin/false
# shellcheck source=../common/carrier_cmd.sh
source "$tests/common/carrier_cmd.sh"

TOKEN="4242:AAE-corvane_test_token"
SID=ACa1b2c3d4e5f60718293a4b5c6d7e8f90
TWILIO_TOKEN=0123456789abcdef0123456789abcdef
alert() { "$dev" alert "$@" 2>>"$dir/dev.err" || true; }

cat >"$dir/fake.script" <<JSON
{"routes": [
  {"method": "GET", "path": "/2010-04-01/Accounts/$SID.json",
   "json": {"sid": "$SID", "friendly_name": "Salon", "status": "active"}},
  {"method": "GET", "path": "/2010-04-01/Accounts/$SID/IncomingPhoneNumbers.json",
   "json": {"incoming_phone_numbers": [], "next_page_uri": null}},
  {"method": "GET", "path": "/2010-04-01/Accounts/$SID/Balance.json",
   "json": {"balance": "4.999", "currency": "USD"}}],
 "settings": {"telegram": {"bots": {"$TOKEN": {"username": "corvane_test_bot"}}}}}
JSON
LOG="$dir/fake.log"
start_peer fake "$tests/peers/fakeprov.py" --record "$LOG" --script "$dir/fake.script" telegram
FAKE=$BASE
# sent: the texts the Bot API received, one a line.
sent() { requests | jq -r 'select(.path | endswith("/sendMessage")) | .json.text'; }

# A folder with no target at all first.
E="$dir/empty"
mkdir -p "$E"
expect "no target: nothing announced" \
  "$(alert raise --data-dir "$E" --lang en '{"class":"failure","provider":"deepgram","stage":0,"code":"unauthorized","detail":"x"}')" \
  '{"key":"Failure|deepgram|Key","text":null}'
expect "no target: no state" "$(sqlite3 "$E/corvane.sqlite" "SELECT count(*) FROM settings WHERE key = 'alerts.throttle'")" "0"

mkdir -p "$D"
"$dev" vault --data-dir "$D" set alerts:telegram_token "$TOKEN" >/dev/null
setting alerts.telegram_api_base "\"$FAKE\""
setting alerts.telegram_chat '{"id":2222,"name":"Ana Pop"}'

FAIL='{"class":"failure","forwarded":false,"provider":"deepgram","stage":0,"code":"unauthorized","detail":"Invalid credentials."}'
expect "the first failure" "$(alert raise --data-dir "$D" --lang ro "$FAIL")" \
  '{"key":"Failure|deepgram|Key","text":"Corvane: apelurile dau eroare. Cheie API respinsă sau lipsă la Deepgram (pasul Ascultă)."}'
expect "the chat received it" "$(sent)" \
  "Corvane: apelurile dau eroare. Cheie API respinsă sau lipsă la Deepgram (pasul Ascultă)."
expect "the same again is held back" "$(alert raise --data-dir "$D" --lang ro "$FAIL")" \
  '{"key":"Failure|deepgram|Key","text":null}'
expect "nothing more was sent" "$(sent | wc -l)" "1"
matches "the stored throttle" "$(sql "SELECT value FROM settings WHERE key = 'alerts.throttle'")" \
  '^\{"entries":\{"Failure\|deepgram\|Key":\{"class":"failure","last_sent_ms":[0-9]+,"affected":1\}\}\}$'

setting alerts.throttle '{"entries":{"Failure|deepgram|Key":{"class":"failure","last_sent_ms":0,"affected":4}}}'
expect "the repeat after the window" "$(alert raise --data-dir "$D" --lang en "$FAIL" | jq -r .text)" \
  "Corvane: calls are still failing. API key rejected or missing at Deepgram (“Listens” step). 5 calls affected since the last alert."

# Stored times at the ends of the range (a crafted setting, as a bundle may
# carry): the earliest is long past, the latest holds the key one window.
setting alerts.throttle '{"entries":{"Failure|deepgram|Key":{"class":"failure","last_sent_ms":-9223372036854775808,"affected":0}}}'
expect "a stored time before the epoch" "$(alert raise --data-dir "$D" --lang en "$FAIL" | jq -r .text)" \
  "Corvane: calls are still failing. API key rejected or missing at Deepgram (“Listens” step)."
setting alerts.throttle '{"entries":{"Failure|deepgram|Key":{"class":"failure","last_sent_ms":9223372036854775807,"affected":0}}}'
expect "a stored time past now is held back" "$(alert raise --data-dir "$D" --lang en "$FAIL")" \
  '{"key":"Failure|deepgram|Key","text":null}'
matches "and counts from now" "$(sql "SELECT value FROM settings WHERE key = 'alerts.throttle'")" \
  '^\{"entries":\{"Failure\|deepgram\|Key":\{"class":"failure","last_sent_ms":1[0-9]{12},"affected":1\}\}\}$'

expect "clear" "$(alert clear --clean --data-dir "$D" --lang en)" '{"resolved":true}'
expect "the resolved notice" "$(sent | tail -n 1)" "Corvane: Resolved: calls are working again."
expect "the state row is gone" "$(sql "SELECT count(*) FROM settings WHERE key = 'alerts.throttle'")" "0"

expect "a Health alert" \
  "$(alert raise --data-dir "$D" --lang en '{"class":"health","provider":"twilio","code":"no_credit","detail":"Suspended."}' | jq -r .text)" \
  "Corvane: the hourly check found a problem. The Twilio account is suspended or out of credit (your Corvane settings are kept). Calls may fail."
expect "a Balance alert" \
  "$(alert raise --data-dir "$D" --lang ro '{"class":"balance","provider":"zadarma","amount":"4.10 EUR"}' | jq -r .text)" \
  "Corvane: creditul Zadarma e aproape terminat (4.10 EUR). Alimentează contul ca apelurile să nu se oprească."

# The hourly check with Twilio connected to the scripted account.
setting twilio.api_base "\"$FAKE\""
setting twilio.account_sid "\"$SID\""
"$dev" vault --data-dir "$D" set provider:twilio_auth_token "$TWILIO_TOKEN" >/dev/null
expect "one health run" "$(alert health --data-dir "$D" --lang en)" '{"retry":false}'
expect "the low balance alert" "$(sent | tail -n 1)" \
  "Corvane: your Twilio credit is almost used up (5.00 USD). Top up the account so calls don't stop."

# The desktop notification of a forwarded failure, none for one not
# forwarded, on a private session bus of its own.
sql "DELETE FROM settings WHERE key = 'alerts.throttle';"
dbus-run-session -- "$tests/alert_core/notify_check.sh" "$dev" "$tests" "$D" "$dir" >"$dir/notify.result" 2>"$dir/notify.bus.err" || true
expect "one notification, for the forwarded failure" "$(cat "$dir/notify.result")" \
  '{"app_name":"Corvane","summary":"Corvane","body":"Corvane: calls are failing. The agent could not start. The call was forwarded to you."}'
exit $fail
