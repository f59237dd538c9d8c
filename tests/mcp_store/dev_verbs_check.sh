#!/usr/bin/env bash
# corvane-dev mcp-store on a fresh data folder, as a person uses it.
set -euo pipefail
dev=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() { [[ $1 == "$2" ]] || fail "got: $1"$'\n'"want: $2"; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

local_cfg='{"name":"Local","transport":"stdio","command":"node","args":["my server",""]}'
out=$(printf '%s' "$local_cfg" | "$dev" mcp-store "$dir" save) && fail "saved without confirmation"
expect "$out" '{"code":"confirmation_required","message":"Confirmă rularea comenzii pe acest calculator: node \"my server\" \"\""}'
expect "$("$dev" mcp-store "$dir" list)" '[]'
out=$(printf '%s' "$local_cfg" | "$dev" mcp-store "$dir" save --confirm)
[[ $out == '{"view":{"id":"'* ]] || fail "$out"
[[ $out == *'"prefix":"local"'* ]] || fail "$out"
[[ $out == *'"status":{"state":"idle","error":null,"error_code":null,"protocol":null,"server_name":null,"transport_used":null,"since":null},"used_by":[]'* ]] || fail "$out"
[[ $out == *'},"changed":false}' ]] || fail "$out"

out=$(printf '{"name":"CRM","url":"https://crm.example.test/mcp","auth":"bearer","bearer_token":"  Bearer \\"tok-1234\\" "}' \
  | "$dev" mcp-store "$dir" save)
[[ $out == *'"bearer_token":"••••234\""'* ]] || fail "$out"
id=$(printf '%s' "$out" | sed -E 's/^\{"view":\{"id":"([^"]+)".*/\1/')
out=$("$dev" mcp-store "$dir" resolve "$id")
[[ $out == *'"bearer":"tok-1234"'* ]] || fail "$out"
[[ $("$dev" mcp-store "$dir" list) == *'"prefix":"crm"'* ]] || fail "list"

save_err() { printf '%s' "$2" | "$dev" mcp-store $1 save || true; }
expect "$(save_err "$dir" '{"name":"X","url":"https://x","auth":"oauth"}')" \
  '{"code":"coming_soon","message":"Autentificarea OAuth pentru MCP va fi disponibilă în curând. Folosește un token Bearer sau headere."}'
expect "$(save_err "$dir" '{"name":"X","url":"ftp://x"}')" \
  '{"code":"invalid_input","message":"Adresa serverului MCP trebuie să înceapă cu http:// sau https://."}'
expect "$(save_err "$dir" '{"name":"X","url":"https://x","headers":[{"name":"X-Key","value":"a"},{"name":" x-key","value":"b"}]}')" \
  '{"code":"invalid_input","message":"Headerul „x-key” apare de două ori."}'
expect "$(save_err "$dir" '{"name":"X","transport":"stdio","command":"node","env":[{"name":"1PATH","value":"a"}]}')" \
  '{"code":"invalid_input","message":"Numele variabilei de mediu „1PATH” nu este valid."}'
name61=$(head -c 61 /dev/zero | tr '\0' 'n')
expect "$(save_err "--lang en $dir" '{"name":"'"$name61"'","url":"https://x"}')" \
  '{"code":"invalid_input","message":"The server name can be at most 60 characters long."}'

out=$("$dev" mcp-store "$dir" delete nope) && fail "deleted an unknown server"
[[ $out == '{"code":"not_found",'* ]] || fail "$out"
expect "$("$dev" mcp-store "$dir" delete "$id")" '[]'
out=$("$dev" mcp-store "$dir" resolve "$id") && fail "resolved a deleted server"
echo ok
