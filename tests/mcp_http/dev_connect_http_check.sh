#!/usr/bin/env bash
# corvane-dev mcp-connect over HTTP as a person runs it: each era of
# Streamable HTTP, HTTP+SSE and the fallback to it, both against our peer
# and the SDK's, then the failures a person meets.
set -euo pipefail
. "$(dirname "$0")/../common/waits.sh"
dev=$1
peers=$(cd "$2" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() { [[ $1 == "$2" ]] || fail "got: $1"$'\n'"want: $2"; }
dir=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$dir"; }
trap cleanup EXIT

# start NAME ARGS...: our peer in the background; its port in $port.
start() {
  local name=$1; shift
  /usr/bin/python3 "$peers/mcp_server.py" "$@" --record "$dir/$name.log" > "$dir/$name.port" 2>"$dir/$name.err" &
  pids+=($!)
  within 20 test -s "$dir/$name.port" && port=$(head -n 1 "$dir/$name.port") && [[ -n $port ]] && return 0
  fail "peer $name did not listen"
}
connect() { local cfg=$1; shift; printf '%s' "$cfg" | "$dev" mcp-connect "$@"; }
http() { printf '{"name":"h","transport":"%s","url":"%s"%s}' "$1" "$2" "${3:-}"; }

start modern --http 0 --era modern
out=$(connect "$(http http " http://127.0.0.1:$port/mcp ")")
[[ $out == *'"protocol":"2026-07-28"'* && $out == *'"transport_used":"http"'* ]] || fail "$out"
start legacy --http 0 --era legacy
out=$(connect "$(http http " http://127.0.0.1:$port/mcp ")")
[[ $out == *'"protocol":"2025-11-25"'* && $out == *'"transport_used":"http"'* ]] || fail "$out"

for mode in http sse; do
  # On a port of the system's choice, named by its READY line.
  node "$peers/sdk_server.mjs" --$mode 0 > "$dir/sdk-$mode.out" &
  pids+=($!)
  within 20 grep -q '^READY ' "$dir/sdk-$mode.out" 2>/dev/null || true
  p=$(sed -n 's/^READY //p' "$dir/sdk-$mode.out")
  [[ -n $p ]] || fail "the SDK peer did not listen in $mode mode"
  path=mcp; [[ $mode == sse ]] && path=sse
  expect "$(connect "$(http $mode "http://127.0.0.1:$p/$path")")" \
    "{\"protocol\":\"2025-11-25\",\"server_name\":\"sdk-peer 1.0\",\"transport_used\":\"$mode\",\"tools\":[\"echo\"]}"
done

# Every POST answered 404, HTTP+SSE on the same address.
start fallback --sse 0
out=$(connect "$(http http "http://127.0.0.1:$port/mcp")" 2>"$dir/fallback.stderr")
[[ $out == *'"transport_used":"sse"'* ]] || fail "$out"
grep -qF "mcp: 127.0.0.1:$port nu acceptă Streamable HTTP; conectat prin HTTP+SSE" "$dir/fallback.stderr" \
  || fail "no fallback line: $(cat "$dir/fallback.stderr")"

start bearer --http 0 --era dual --bearer right
status=0
out=$(connect "$(http http "http://127.0.0.1:$port/mcp" ',"auth":"bearer","bearer_token":"wrong"')") || status=$?
expect "$status" 1
expect "$out" '{"code":"unauthorized","message":"Serverul MCP a refuzat autentificarea (HTTP 401): token-ul nu se potrivește cu cel de pe server. Verifică să nu aibă ghilimele sau spații în plus; dacă serverul cere alt header decât Authorization, alege la Autentificare „Headere personalizate”."}'
expect "$(grep -c '"method": "POST"\|"method":"POST"' "$dir/bearer.log")" 1
expect "$(grep -c '"method": "GET"\|"method":"GET"' "$dir/bearer.log" || true)" 0

start header --http 0 --era dual
out=$(connect "$(http http "http://127.0.0.1:$port/mcp" ',"auth":"headers","headers":[{"name":"X-K","value":"a\nb","secret":false}]')") || true
expect "$out" '{"code":"invalid_input","message":"Valoarea headerului „X-K” conține caractere nepermise."}'
[[ ! -s $dir/header.log ]] || fail "a request was sent: $(cat "$dir/header.log")"

printf '{"endpoint":"http://127.0.0.1:1/messages"}' > "$dir/other.json"
start other --sse 0 --script "$dir/other.json"
out=$(connect "$(http sse "http://127.0.0.1:$port/sse")") || true
expect "$out" '{"code":"provider","message":"Serverul a cerut trimiterea mesajelor către alt domeniu; refuzat."}'
printf '{"get_content_type":"application/json"}' > "$dir/json.json"
start json --sse 0 --script "$dir/json.json"
out=$(connect "$(http sse "http://127.0.0.1:$port/sse")") || true
expect "$out" '{"code":"provider","message":"Serverul nu a răspuns cu un flux SSE (nici Streamable HTTP, nici HTTP+SSE)."}'
printf '{"get_status":302}' > "$dir/302.json"
start redirect --sse 0 --script "$dir/302.json"
out=$(connect "$(http sse "http://127.0.0.1:$port/sse")") || true
expect "$out" '{"code":"provider","message":"Conectarea la serverul MCP a eșuat: HTTP 302 Found"}'

printf '{"post_status":500,"post_faults_from":3}' > "$dir/500.json"
start post500 --sse 0 --script "$dir/500.json"
out=$(connect "$(http sse "http://127.0.0.1:$port/sse")" --call echo '{}')
expect "$(tail -n 1 <<<"$out")" '{"error":{"code":-32603,"message":"Trimiterea către server a eșuat: HTTP 500 Internal Server Error"}}'

# A server that takes notifications/initialized only long after: the tool
# listing waits for it and is given up at its 15 s (real time: the verb's
# own limit), never sent (the server would have refused it at once), and
# the time-out names the server.
printf '{"initialized_pause_ms":600000}' > "$dir/slow.json"
start slow --http 0 --era legacy --script "$dir/slow.json"
status=0
out=$(connect "$(http http "http://127.0.0.1:$port/mcp")") || status=$?
expect "$status" 1
expect "$out" "{\"code\":\"timeout\",\"message\":\"Serverul MCP 127.0.0.1:$port nu a răspuns la timp.\"}"

source "$(dirname "$0")/../common/refusing_port.sh"
refusing_port
closed=$REFUSING_PORT
out=$(connect "$(http http "http://127.0.0.1:$closed/mcp")") || true
expect "$out" "{\"code\":\"network\",\"message\":\"Conexiune refuzată la 127.0.0.1:$closed: serverul nu rulează sau portul e greșit.\"}"

# A listener that never answers.
/usr/bin/python3 -c 'import socket,sys,time; s=socket.socket(); s.bind(("127.0.0.1",0)); s.listen(16); print(s.getsockname()[1], flush=True); time.sleep(120)' > "$dir/silent.port" &
pids+=($!)
within 20 test -s "$dir/silent.port" || true
silent=$(head -n 1 "$dir/silent.port" 2>/dev/null || true)
out=$(connect "$(http http "http://127.0.0.1:$silent/mcp")" --timeout 2) || true
expect "$out" "{\"code\":\"timeout\",\"message\":\"Serverul MCP 127.0.0.1:$silent nu a răspuns în 2 s.\"}"
echo "mcp-connect over HTTP checks passed"
