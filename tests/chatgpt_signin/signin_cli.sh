#!/usr/bin/env bash
# `corvane-dev chatgpt-signin` as a person runs it, with Debian's Chromium
# (headless) as the desktop's default browser: a desktop entry and a
# mimeapps.list in a temporary XDG folder make it the handler of http and
# https addresses, and each page it ends on is kept. Against the fake
# authorization server answering the consent at once: a first sign-in, the
# plan turned on afterwards (the issued client, login_hint, prompt=consent,
# the same host id), an answer with the wrong state, and a denial shown in
# Romanian. The vault is a file store; no token reaches an output.
#   signin_cli.sh CORVANE_DEV TESTS_DIR
set -euo pipefail
. "$(dirname "$0")/../common/waits.sh"
dev="$1"
tests="$2"
cmd=/bin/false  # carrier_cmd.sh's run() is not used here
# shellcheck source=../common/carrier_cmd.sh
source "$tests/common/carrier_cmd.sh"

export XDG_DATA_HOME="$dir/xdg-data" XDG_CONFIG_HOME="$dir/xdg-config"
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$dir/pages"
# The page appears once the browser has ended (its profile is then free).
cat >"$dir/browser.sh" <<SH
#!/bin/sh
page=\$(date +%s%N)
chromium --headless --no-sandbox --disable-gpu --user-data-dir="$dir/chromium-\$page" \\
  --dump-dom "\$1" >"$dir/page-\$page.part" 2>/dev/null
rm -rf "$dir/chromium-\$page"
mv "$dir/page-\$page.part" "$dir/pages/\$page.html"
SH
chmod +x "$dir/browser.sh"
cat >"$XDG_DATA_HOME/applications/corvane-test-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Test browser
Exec=$dir/browser.sh %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
DESKTOP
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<LIST
[Default Applications]
x-scheme-handler/http=corvane-test-browser.desktop
x-scheme-handler/https=corvane-test-browser.desktop
LIST

# fresh NAME SETTINGS: a new fake authorization server; sets BASE and LOG.
fresh() {
  printf '{"routes": [], "settings": {"chatgpt_auth": %s}}' "$2" >"$dir/$1.script"
  LOG="$dir/$1.log"
  start_peer "$1" "$tests/peers/fakeprov.py" --record "$LOG" --script "$dir/$1.script" chatgpt_auth
  export CORVANE_PROVIDER_BASES="{\"chatgpt_auth\":\"$BASE\"}"
}
# signin LANG MODE: the tool's output (its exit status appended as "exit N").
signin() {
  local o rc=0
  rm -f "$dir/pages/"*
  o=$("$dev" chatgpt-signin --lang "$1" --data-dir "$D" --wait 30 "$2" 2>>"$dir/dev.err") || rc=$?
  printf '%s\nexit %s\n' "$o" "$rc" | tee -a "$dir/outputs.txt"
}
# The page the browser ended on (the callback's), waited for.
page() {
  local f=
  newest() {
    f=$(ls "$dir/pages/" 2>/dev/null | tail -n 1)
    [[ -n "$f" && -s "$dir/pages/$f" ]]
  }
  if within 20 newest; then cat "$dir/pages/$f"; fi
}
authorize_query() { requests | jq -r 'select(.path == "/api/accounts/authorize") | .query' | tail -n 1; }
status_of() { printf '%s\n' "$1" | sed -n 's/^status //p' | jq -c "$2"; }

fresh allow '{"auto": "allow", "issue": "app_client_7"}'
mkdir -p "$D"
got=$(signin en default)
expect "a first sign-in ends connected" "$(status_of "$got" '{state, email, message}')" \
  '{"state":"connected","email":"ana@example.com","message":null}'
expect "a first sign-in exits 0" "$(printf '%s\n' "$got" | tail -n 1)" "exit 0"
matches "the browser shows Done" "$(page)" "Done"
matches "a connected event" "$got" 'event chatgpt:status \{[^}]*"state":"connected"'
host=$("$dev" vault --store "file:$dir/vault" --data-dir "$D" known chatgpt:host_id)

got=$(signin en enable_plan)
query=$(authorize_query)
expect "enable_plan: connected" "$(status_of "$got" .state)" '"connected"'
matches "enable_plan: the issued client" "$query" "(^|&)client_id=app_client_7(&|$)"
matches "enable_plan: the account as login_hint" "$query" "(^|&)login_hint=ana@example.com(&|$)"
matches "enable_plan: consent asked again" "$query" "(^|&)prompt=consent(&|$)"
expect "enable_plan: the same host id" \
  "$("$dev" vault --store "file:$dir/vault" --data-dir "$D" known chatgpt:host_id)" "$host"
for name in chatgpt:registration chatgpt:host_id provider:chatgpt; do
  masked=$("$dev" vault --store "file:$dir/vault" --data-dir "$D" known "$name" || echo "exit $?")
  printf '%s\n' "$masked" >>"$dir/outputs.txt"
  matches "the vault knows $name, masked" "$masked" "^[^ ]+$"
done

fresh wrong_state '{"auto": "allow", "state": "not-the-one"}'
rm -rf "$D" "$dir/vault"
mkdir -p "$D"
got=$(signin en default)
expect "a wrong state" "$(status_of "$got" .message)" \
  "\"The response from the browser doesn't match the connection attempt (different state). For security, the connection was stopped; try again.\""
matches "the browser shows the rejection" "$(page)" "Connection rejected"
expect "a wrong state exits 1" "$(printf '%s\n' "$got" | tail -n 1)" "exit 1"

fresh deny '{"auto": "deny"}'
rm -rf "$D" "$dir/vault"
mkdir -p "$D"
got=$(signin ro default)
matches "a denial in Romanian" "$(page)" "Conectarea nu s-a făcut"
expect "a denial exits 1" "$(printf '%s\n' "$got" | tail -n 1)" "exit 1"

# A token or code standing on its own: the state and challenge in the
# authorization address are base64url too and may hold "at-" by chance.
leaked=$(grep -h -o -E '(^|[^A-Za-z0-9_-])(at|rt|code)-[A-Za-z0-9_-]{8,}' "$dir/outputs.txt" "$dir/dev.err" || true)
expect "no token or code in an output" "$leaked" ""
if [[ -n "$leaked" ]]; then grep -h -E '(^|[^A-Za-z0-9_-])(at|rt|code)-[A-Za-z0-9_-]{8,}' "$dir/outputs.txt" "$dir/dev.err" >&2; fi

if [[ $fail -ne 0 ]]; then exit 1; fi
echo "signin_cli: all checks passed"
