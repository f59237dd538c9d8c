#!/usr/bin/env bash
# The save, list and delete commands of the interface, run by corvane-cmd on
# a fresh data folder with a file vault: the save stores, asks before a local
# command, answers the saved view and announces the change; the delete
# takes the row and its vault secrets away.
set -euo pipefail
CMD=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data CORVANE_SECRET_STORE=file:$WORK/secrets
unset CORVANE_DATA_DIR
D=$WORK/d
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$CMD" --data-dir "$D" "$@"; }

[[ $(run mcp_server_list '{}') == '[]' ]] || fail "a fresh list is not empty"

local_cfg='{"name":"Local","transport":"stdio","command":"node","args":["my server",""]}'
out=$(run mcp_server_save '{"id":null,"input":'"$local_cfg"',"confirm_command":false}') && fail "saved without confirmation: $out"
[[ $out == '{"code":"confirmation_required","message":"Confirmă rularea comenzii pe acest calculator: node \"my server\" \"\""}' ]] ||
  fail "confirmation: $out"
[[ $(sqlite3 "$D/corvane.sqlite" 'SELECT count(*) FROM mcp_servers') == 0 ]] || fail "stored without confirmation"

out=$(run --events mcp_server_save '{"id":null,"input":'"$local_cfg"',"confirm_command":true}') || fail "save: $out"
view=$(tail -n 1 <<<"$out")
[[ $view == '{"id":"'* && $view == *'"prefix":"local"'* ]] || fail "view: $out"
[[ $view == *'"status":{"state":"idle","error":null,"error_code":null,"protocol":null,"server_name":null,"transport_used":null,"since":null},"used_by":[]'* ]] ||
  fail "status: $out"
id=$(sed -E 's/^\{"id":"([^"]+)".*/\1/' <<<"$view")
grep -qxF 'event data:changed {"entity":"mcp","id":"'"$id"'"}' <<<"$out" || fail "no data:changed: $out"

# An edit of the stored server: the Bearer token goes to the vault, the
# view and the row hold its mask; `confirm_command` may be left out.
http_cfg='{"name":"CRM","url":"https://crm.example.test/mcp","auth":"bearer","bearer_token":" Bearer tok-5678 "}'
view=$(run mcp_server_save '{"id":"'"$id"'","input":'"$http_cfg"'}') || fail "edit: $view"
[[ $view == *'"id":"'"$id"'"'* && $view == *'"prefix":"local"'* && $view == *'"bearer_token":"••••5678"'* ]] || fail "edit: $view"
[[ $(sqlite3 "$D/corvane.sqlite" 'SELECT config FROM mcp_servers') != *tok-5678* ]] || fail "token stored in the row"

out=$(run mcp_server_save '{"id":"nope","input":'"$http_cfg"'}') && fail "saved an unknown id: $out"
[[ $out == '{"code":"not_found","message":"Serverul MCP nu există."}' ]] || fail "unknown id: $out"

# The list shows the stored server; the delete removes it with its secrets.
list=$(run mcp_server_list '{}') || fail "list: $list"
[[ $list == '[{"id":"'"$id"'"'* && $list == *'"bearer_token":"••••5678"'* ]] || fail "list: $list"
grep -rqF "mcp:$id:bearer" "$WORK/secrets" || fail "no vault entry before the delete"
out=$(run --events mcp_server_delete '{"id":"'"$id"'"}') || fail "delete: $out"
[[ $(tail -n 1 <<<"$out") == null ]] || fail "delete answer: $out"
grep -qxF 'event data:changed {"entity":"mcp","id":"'"$id"'"}' <<<"$out" || fail "no data:changed on delete: $out"
[[ $(run mcp_server_list '{}') == '[]' ]] || fail "still listed after the delete"
! grep -rqF "mcp:$id:" "$WORK/secrets" || fail "a vault entry outlived the delete"
out=$(run mcp_server_delete '{"id":"'"$id"'"}') && fail "deleted twice: $out"
[[ $out == '{"code":"not_found","message":"Serverul MCP nu există."}' ]] || fail "unknown id on delete: $out"
echo ok
