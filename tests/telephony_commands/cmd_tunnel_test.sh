#!/usr/bin/env bash
# The tunnel and public-address commands as a person runs them: corvane-cmd
# on a fresh data folder, the interface in English, "Take calls" off.
#   cmd_tunnel_test.sh CORVANE_CMD
set -euo pipefail
cmd="$1"
tests=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../common/carrier_cmd.sh
source "$tests/common/carrier_cmd.sh"

mkdir -p "$D"
run tunnel_status '{}' >/dev/null  # lays out the data folder
setting language '"en"'
setting auto_answer 'false'

expect "tunnel_status" "$(run tunnel_status '{}')" \
  '{"state":"stopped","url":null,"download_progress":null,"error":null}'
expect "tunnel_start with Take calls off" "$(run tunnel_start '{}')" \
  '{"code":"invalid_input","message":"“Take calls” is off on this computer. Turn it on from the status indicator (bottom right), then start the tunnel."}'
expect "nothing stored by a refused start" "$(sql "SELECT count(*) FROM settings WHERE key = 'twilio.tunnel_enabled'")" "0"

expect "public_url_set with http://" "$(run public_url_set '{"url":"http://pub.example"}')" \
  '{"code":"invalid_input","message":"The public URL must be a valid https:// address."}'
expect "public_url_set trims blanks and slashes" "$(run public_url_set '{"url":"  https://pub.example//  "}')" \
  '{"url":"https://pub.example","source":"manual","synced":[]}'
expect "the address stored" "$(sql "SELECT value FROM settings WHERE key = 'public_url'")" '"https://pub.example"'
expect "tunnel_start with a manual address" "$(run tunnel_start '{}')" \
  '{"code":"invalid_input","message":"You'"'"'re using a manual public URL. Clear it to start the tunnel."}'
expect "tunnel_stop" "$(run tunnel_stop '{}')" \
  '{"state":"stopped","url":null,"download_progress":null,"error":null}'
expect "twilio.tunnel_enabled false" "$(sql "SELECT value FROM settings WHERE key = 'twilio.tunnel_enabled'")" "false"
expect "public_url_set null clears it" "$(run public_url_set '{"url":null}')" \
  '{"url":null,"source":"none","synced":[]}'
expect "the address cleared" "$(sql "SELECT count(*) FROM settings WHERE key = 'public_url' AND value != 'null'")" "0"

if ((fail)); then
  echo "--- corvane-cmd stderr"; tail -20 "$dir/cmd.err"
fi
exit $fail
