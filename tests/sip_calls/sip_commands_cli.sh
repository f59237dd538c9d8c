#!/usr/bin/env bash
# The SIP connection commands through corvane-cmd on a fresh folder (the
# interface in Romanian), connections made with corvane-dev sip-accounts.
set -euo pipefail
cmd="$1"
dev="$2"
work=$(mktemp -d /tmp/corvane-sipcmd-XXXXXX)
trap 'rm -rf "$work"' EXIT
export CORVANE_SECRET_STORE="file:$work/secrets"
data="$work/data"
fail=0
run() { timeout 60 "$cmd" --data-dir "$data" "$@" 2>/dev/null || true; }
expect() {  # name, got, want (exact)
  [[ "$2" == "$3" ]] || { echo "FAIL $1: $2"; fail=1; }
}
has() {  # name, got, part
  [[ "$2" == *"$3"* ]] || { echo "FAIL $1: $2"; fail=1; }
}

expect "twilio_sip_status without a connection" "$(run twilio_sip_status '{}')" \
  '{"account":null,"ready":false,"function_url":null,"last_report":null,"function_outdated":false}'
expect "sip_account_list, none" "$(run sip_account_list)" '[]'

put() {  # kind; prints the new connection's id
  echo '{"label":"Birou","enabled":false,"password":"secret-pw","config":{"server":"127.0.0.1","username":"100"}}' |
    timeout 60 "$dev" sip-accounts "$data" put --kind "$1" 2>/dev/null |
    /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])'
}
generic=$(put generic)
telnyx=$(put telnyx)
twilio=$(put twilio)

list=$(run sip_account_list)
n=$(/usr/bin/python3 -c 'import json,sys; l=json.loads(sys.argv[1]); print(sum(1 for a in l if a["status"]["state"]=="disabled" and a["status"]["since"]==0))' "$list")
expect "sip_account_list: every connection disabled since 0" "$n" "3"

add() { run sip_number_add "{\"account_id\":\"$1\",\"did\":\"$2\",\"label\":\"\"}"; }
has "sip_number_add" "$(add "$generic" "+40 21 300 1122")" '"e164":"+40213001122"'
has "sip_number_add twice" "$(add "$generic" "+40213001122")" '"message":"Numărul există deja pe această conexiune."'
has "sip_number_add on twilio" "$(add "$twilio" "+40213001123")" '"message":"Numerele Twilio se importă din contul Twilio."'
has "sip_number_add on telnyx" "$(add "$telnyx" "+40213001124")" '"message":"Numerele Telnyx se importă din contul Telnyx."'

has "sip_account_delete of telnyx" "$(run sip_account_delete "{\"id\":\"$telnyx\"}")" \
  '"message":"Conexiunea Telnyx o administrează aplicația: folosește „Reia conectarea” sau „Deconectează” la Telnyx."'
expect "sip_account_delete of generic" "$(run sip_account_delete "{\"id\":\"$generic\"}")" 'null'
[[ "$(timeout 60 "$dev" numbers "$data" list 2>/dev/null)" != *"+40213001122"* ]] ||
  { echo "FAIL the deleted connection's number stayed"; fail=1; }
[[ "$(timeout 60 "$dev" vault --data-dir "$data" known "sip:$generic:password" 2>&1 || true)" != *"••••"* ]] ||
  { echo "FAIL the password stayed"; fail=1; }
has "sip_account_delete of an unknown id" "$(run sip_account_delete '{"id":"nope"}')" '"code":"not_found"'
exit $fail
