#!/usr/bin/env bash
# corvane-dev sip-run against kamailio on loopback: the connection's status
# goes registering, then registered with the address the registrar saw; an
# INVITE from 127.0.0.2 straight to the user agent gets 403; one through
# kamailio to a connection without numbers gets 404; SIGTERM ends the tool
# within 5 s with the last status disabled. Every wait is bounded.
set -euo pipefail
. "$(dirname "$0")/../common/waits.sh"
dev="$1"
peers="$2"
work=$(mktemp -d /tmp/corvane-siprun-XXXXXX)
export CORVANE_SECRET_STORE="file:$work/secrets"
"$peers/kamailio/run.sh" "$work/k" >"$work/run.out" 2>&1 &
kam=$!
run_pid=
trap '[[ -n $run_pid ]] && ours $run_pid && kill -KILL $run_pid 2>/dev/null; kill -TERM $kam 2>/dev/null; wait $kam 2>/dev/null; rm -rf "$work"' EXIT
end=$((SECONDS + 90))
until grep -q '^READY ' "$work/run.out"; do
  kill -0 $kam 2>/dev/null && ((SECONDS < end)) || { echo "FAIL kamailio did not start"; cat "$work/run.out"; exit 1; }
  sleep 0.1
done
read -r _ udp _ _ < <(grep '^READY ' "$work/run.out")
udp=${udp#udp=}

echo "{\"label\":\"Birou\",\"enabled\":true,\"password\":\"pw100\",\"config\":{\"server\":\"127.0.0.1\",\"port\":$udp,\"username\":\"100\",\"keepalive\":false}}" |
  timeout 60 "$dev" sip-accounts "$work/data" put >/dev/null

"$dev" sip-run --data-dir "$work/data" --seconds 120 >"$work/events.log" 2>"$work/run.err" &
run_pid=$!
fail=0
# Waits (bounded) for a line matching the pattern.
wait_for() {
  local end=$((SECONDS + 30))
  until grep -q "$1" "$work/events.log"; do
    ((SECONDS < end)) && kill -0 $run_pid 2>/dev/null || return 1
    sleep 0.05
  done
}
wait_for '^event sip:status .*"state":"registering"' || { echo "FAIL no registering status"; fail=1; }
wait_for '^event sip:status .*"public_addr":"127\.0\.0\.1:[0-9]*".*"state":"registered"' ||
  { echo "FAIL not registered"; cat "$work/events.log" "$work/run.err"; exit 1; }
line=$(grep '"state":"registered"' "$work/events.log" | head -1)
ua_port=$(sed -E 's/.*"public_addr":"127\.0\.0\.1:([0-9]+)".*/\1/' <<<"$line")
first_reg=$(grep -n '"state":"registering"' "$work/events.log" | head -1 | cut -d: -f1)
first_ok=$(grep -n '"state":"registered"' "$work/events.log" | head -1 | cut -d: -f1)
((first_reg < first_ok)) || { echo "FAIL registered before registering"; fail=1; }

free_port() {  # a UDP port free on that address now
  /usr/bin/python3 -c 'import socket,sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind((sys.argv[1], 0)); print(s.getsockname()[1])' "$1"
}
sipp_run() {  # scenario, local ip, remote, service
  # A free port can be taken by another test before sipp binds it: then
  # sipp runs again on other ports.
  local attempt rc
  for attempt in 1 2 3; do
    rc=0
    timeout 60 sipp -sf "$peers/sipp/$1.xml" -i "$2" -p "$(free_port "$2")" -mp "$(free_port "$2")" -m 1 -nostdin -timeout 30s -timeout_error \
      -s "$4" "$3" >"$work/sipp-$1.out" 2>&1 || rc=$?
    grep -q "Unable to bind" "$work/sipp-$1.out" || return $rc
  done
  return $rc
}
sipp_run call_forbidden 127.0.0.2 "127.0.0.1:$ua_port" 100 || { echo "FAIL 403 from 127.0.0.2"; cat "$work/sipp-call_forbidden.out" | tail -20; fail=1; }
sipp_run call_not_found 127.0.0.1 "127.0.0.1:$udp" 100 || { echo "FAIL 404 through kamailio"; tail -20 "$work/sipp-call_not_found.out"; fail=1; }

start=$SECONDS
kill -TERM $run_pid
rc=0
ended $run_pid 5 || rc=$?
if [[ $rc == 124 ]]; then
  echo "FAIL still running 5 s after SIGTERM"; fail=1
else
  [[ $rc == 0 ]] || { echo "FAIL exit status $rc"; fail=1; }
fi
run_pid=
last=$(grep '^event sip:status' "$work/events.log" | tail -1)
[[ "$last" == *'"state":"disabled"'* ]] || { echo "FAIL last status: $last"; fail=1; }
exit $fail
