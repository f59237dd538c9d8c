#!/usr/bin/env bash
# corvane-dev sip-accounts, numbers-match and telnyx-read as a person would
# run them: validation messages, a data folder's connections with their
# passwords in a file vault (never in the database), and the readers.
set -euo pipefail
dev="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export CORVANE_SECRET_STORE="file:$dir/vault"
fail=0
expect() {  # expect WHAT GOT WANTED
  if [[ "$2" != "$3" ]]; then
    echo "FAIL: $1"; echo "  got:      $2"; echo "  expected: $3"; fail=1
  fi
}
contains() {  # contains WHAT GOT NEEDLE
  if [[ "$2" != *"$3"* ]]; then
    echo "FAIL: $1"; echo "  got:      $2"; echo "  missing:  $3"; fail=1
  fi
}
# Standard output on success; on failure the last line of standard error
# (the error's message, after any log lines) and the exit status.
v() {
  local out rc=0
  out=$("$dev" sip-accounts "$@" 2>"$dir/err") || rc=$?
  if ((rc)); then tail -1 "$dir/err"; echo "exit=$rc"; else printf '%s\n' "$out"; fi
}

out=$(v --lang en validate generic Office <<<'{"server":" sip:pbx.example.com:5080 ","username":" 100 "}')
contains "validate server" "$out" '"server":"pbx.example.com","port":5080'
contains "validate user" "$out" '"username":"100"'
out=$(v --lang en validate generic Office <<<'{"server":"https://x.example/","username":"100"}')
expect "web address refused" "$out" "The SIP server is a domain name or an IP address (e.g. 192.168.1.20 or pbx.example.com).
exit=1"
for kind in generic telnyx twilio; do
  out=$(v --lang en validate $kind Office <<<'{"server":"pbx.example.com","username":"100","register_expires":30}')
  case $kind in
    generic) expect "expiry generic" "$out" "Registration expiry must be between 60 and 7200 seconds.
exit=1" ;;
    telnyx) contains "expiry telnyx" "$out" '"register_expires":60,' ;;
    twilio) contains "expiry twilio" "$out" '"register_expires":600,' ;;
  esac
done
out=$(v validate generic "   " <<<'{"server":"pbx.example.com","username":"100"}')
expect "blank label (ro)" "$out" "Dă un nume conexiunii (ex. „Asterisk birou”).
exit=1"

data="$dir/data"
status='"status":{"state":"disabled","error":null,"status_code":null,"expires_s":null,"public_addr":null,"since":0,"active_calls":0,"other_devices":0}'
input='{"label":" Birou ","enabled":true,"config":{"server":"pbx.example.com","username":"100"},"password":"pw100"}'
out=$(v --lang en "$data" put <<<"$input")
contains "put short password" "$out" '"password_masked":"••••"'
contains "put status" "$out" "$status"
contains "put label" "$out" '"kind":"generic","label":"Birou"'
id=$(sed -E 's/^\{"id":"([^"]+)".*/\1/' <<<"$out")
[[ ${#id} == 36 ]] || { echo "no id in: $out"; exit 1; }
input2='{"label":"Birou","enabled":false,"config":{"server":"pbx.example.com","username":"100"},"password":"abcdefgh1234"}'
out=$(v --lang en "$data" put "$id" <<<"$input2")
contains "put long password" "$out" '"password_masked":"••••1234"'
contains "put update" "$out" '"enabled":false'
# A masked or blank password keeps the stored one.
for keep in '"••••1234"' '"   "' 'null'; do
  out=$(v --lang en "$data" put "$id" <<<"{\"label\":\"Birou\",\"enabled\":true,\"config\":{\"server\":\"pbx.example.com\",\"username\":\"100\"},\"password\":$keep}")
  contains "password kept ($keep)" "$out" '"password_masked":"••••1234"'
done
out=$(v --lang en "$data" put --kind telnyx <<<'{"label":"Telnyx","enabled":true,"config":{"server":"sip.telnyx.example","username":"u1","register_expires":30}}')
contains "put carrier kind" "$out" '"kind":"telnyx"'
contains "carrier expiry raised" "$out" '"register_expires":60,'
contains "no password" "$out" '"password_masked":null'
tid=$(sed -E 's/^\{"id":"([^"]+)".*/\1/' <<<"$out")
out=$(v --lang en "$data" put "$tid" <<<'{"label":"Telnyx","enabled":true,"config":{"server":"sip.telnyx.example","username":"u1","register_expires":9000}}')
contains "stored kind used on update" "$out" '"register_expires":3600,'
out=$(v --lang en "$data" put <<<'{"label":"X","enabled":true,"config":{"server":"pbx.example.com","username":"1 00"},"password":"pw9"}')
expect "refused input" "$out" "The SIP user (extension) is required, with no spaces or “@”.
exit=1"

"$dev" numbers "$data" add-sip "$id" 100 >/dev/null 2>&1
expect "list" "$(v "$data" list | wc -l)" "2"
contains "get" "$(v "$data" get "$id")" '"number_count":1,'
db="$data/corvane.sqlite"
[[ -f "$db" ]] || db=$(find "$data" -name '*.sqlite' | head -1)
if grep -qa -e pw100 -e abcdefgh1234 "$db" "$db"-wal 2>/dev/null; then echo "FAIL: a password reached the database"; fail=1; fi
if [[ $(sqlite3 "$db" "SELECT count(*) FROM sip_accounts WHERE config LIKE '%pw%' OR config LIKE '%abcdefgh%'") != 0 ]]; then
  echo "FAIL: a password is in a config"; fail=1
fi
expect "delete" "$(v "$data" delete "$id")" "ok"
expect "numbers went with it" "$(sqlite3 "$db" "SELECT count(*) FROM numbers")" "0"
expect "get deleted" "$(v --lang en "$data" get "$id")" "The SIP account doesn't exist.
exit=1"
expect "delete again" "$(v --lang en "$data" delete "$id")" "The SIP account doesn't exist.
exit=1"

m() { "$dev" numbers-match "$1" "$2"; }
expect "match +40/0040" "$(m "+40 721 000 000" "0040721000000")" true
expect "match national" "$(m "0721000000" "+40721000000")" true
expect "match 8-digit tail" "$(m "12345678" "9912345678")" true
expect "no match 7-digit tail" "$(m "1234567" "91234567")" false
expect "no match * #" "$(m "*" "#")" false

t() { "$dev" telnyx-read "$1"; }
expect "error full" "$(t error <<<'{"errors":[{"code":"10015","title":"Bad Request","detail":"Bad Request: the field is invalid"}]}')" \
  '["10015","Bad Request: the field is invalid"]'
expect "error number code" "$(t error <<<'{"errors":[{"code":42}]}')" '["42",""]'
expect "error title+detail" "$(t error <<<'{"errors":[{"title":"Auth","detail":"key missing"}]}')" '["","Auth: key missing"]'
expect "error bool code" "$(t error <<<'{"errors":[{"code":true}]}')" null
expect "error array" "$(t error <<<'[]')" null
expect "error trailing" "$(t error <<<'{"errors":[]} x')" null
expect "sms unavailable" "$(t sms <<<'{"id":"1","phone_number":"+40371000000","messaging_profile_id":" UNAVAILABLE "}')" false
expect "sms no status" "$(t sms <<<'{"id":"1","phone_number":"+40371000000","messaging_profile_id":"mp1"}')" true
expect "sms Active" "$(t sms <<<'{"id":"1","phone_number":"+40371000000","messaging_profile_id":"mp1","status":"Active"}')" false
exit $fail
