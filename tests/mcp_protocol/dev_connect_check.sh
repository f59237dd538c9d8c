#!/usr/bin/env bash
# corvane-dev mcp-connect as a person runs it: both peers, a tool call, and
# the failures of commands that are missing, broken or no MCP server.
set -euo pipefail
dev=$1
peers=$(cd "$2" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() { [[ $1 == "$2" ]] || fail "got: $1"$'\n'"want: $2"; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

peer() { printf '{"name":"p","transport":"stdio","command":"/usr/bin/python3","args":["%s/mcp_server.py","--stdio","--era","%s"]}' "$peers" "$1"; }
connect() { local cfg=$1; shift; printf '%s' "$cfg" | "$dev" mcp-connect "$@"; }

expect "$(connect "$(peer legacy)")" \
  '{"protocol":"2025-11-25","server_name":"peer 1.0","transport_used":"stdio","tools":["echo"]}'
out=$(connect "$(peer modern)")
[[ $out == *'"protocol":"2026-07-28"'* ]] || fail "$out"
expect "$(connect "$(peer modern)" --call echo '{"text":"salut"}')" \
  '{"protocol":"2026-07-28","server_name":"peer 1.0","transport_used":"stdio","tools":["echo"]}'$'\n''{"ok":true,"text":"salut"}'

sdk=$(printf '{"name":"s","transport":"stdio","command":"node","args":["%s/sdk_server.mjs","--stdio"]}' "$peers")
expect "$(connect "$sdk")" \
  '{"protocol":"2025-11-25","server_name":"sdk-peer 1.0","transport_used":"stdio","tools":["echo"]}'
expect "$(connect "$sdk" --call echo '{"text":"salut"}' | tail -n 1)" '{"ok":true,"text":"salut"}'

# An announcement of a new tool list while holding the session.
printf '{"list_changed_after_ms":50}' > "$dir/watch.json"
watch=$(printf '{"name":"p","transport":"stdio","command":"/usr/bin/python3","args":["%s/mcp_server.py","--stdio","--era","modern","--script","%s"]}' "$peers" "$dir/watch.json")
expect "$(connect "$watch" --hold 2 | tail -n 1)" 'tools_changed'

status=0
out=$(connect '{"name":"x","transport":"stdio","command":"nu-exista-xyz"}') || status=$?
expect "$status" 1
expect "$out" '{"code":"not_found","message":"Comanda „nu-exista-xyz” nu a fost găsită pe acest calculator. Instaleaz-o sau scrie calea completă."}'
out=$(connect '{"name":"x","transport":"stdio","command":"sh","cwd":"/nu/exista"}') || true
expect "$out" '{"code":"invalid_input","message":"Directorul de lucru „/nu/exista” nu există."}'

stop='{"name":"x","transport":"stdio","command":"sh","args":["-c","echo l1 >&2; echo l2 >&2; exit 2"]}'
out=$(connect "$stop") || true
expect "$out" '{"code":"provider","message":"Procesul „sh” s-a oprit înainte de conectare. Ieșirea procesului: l1 | l2"}'
out=$(connect "$stop" --lang en) || true
expect "$out" '{"code":"provider","message":"The process “sh” stopped before connecting. Process output: l1 | l2"}'

secs="30.$RANDOM"
start=$(date +%s%N)
out=$(connect "{\"name\":\"x\",\"transport\":\"stdio\",\"command\":\"sleep\",\"args\":[\"$secs\"]}" --timeout 2) || true
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
expect "$out" '{"code":"timeout","message":"Procesul „sleep” nu a răspuns ca server MCP în 2 s."}'
(( elapsed_ms < 4000 )) || fail "the time-out took $elapsed_ms ms"
! pgrep -f -- "^sleep $secs\$" >/dev/null || fail "sleep $secs is still running"

out=$(connect '{"name":"x","transport":"stdio","command":"sh","args":["-c","echo hello; sleep 5"]}') || true
[[ $out == '{"code":"provider","message":"Procesul „sh” nu vorbește MCP: '* ]] || fail "$out"

printf '#!/bin/sh\n' > "$dir/noexec"
chmod 0644 "$dir/noexec"
out=$(connect "{\"name\":\"x\",\"transport\":\"stdio\",\"command\":\"$dir/noexec\"}") || true
expect "$out" "{\"code\":\"io\",\"message\":\"„$dir/noexec” nu poate fi executat (fără drept de execuție).\"}"
echo "mcp-connect checks passed"
