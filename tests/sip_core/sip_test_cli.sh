#!/usr/bin/env bash
# corvane-dev sip-test against kamailio on loopback: a good account over
# UDP and over TLS with the test CA, a wrong password, and a name that does
# not resolve. Every run of the tool is bounded by `timeout`.
set -euo pipefail
dev="$1"
peers="$2"
work=$(mktemp -d /tmp/corvane-siptest-XXXXXX)
"$peers/kamailio/run.sh" "$work/k" >"$work/run.out" 2>&1 &
kam=$!
trap 'kill -TERM $kam 2>/dev/null; wait $kam 2>/dev/null; rm -rf "$work"' EXIT
# Bounded by time (the registrar gives up on its own after a minute).
end=$((SECONDS + 90))
until grep -q '^READY ' "$work/run.out"; do
  kill -0 $kam 2>/dev/null && ((SECONDS < end)) || { echo "FAIL kamailio did not start"; cat "$work/run.out"; exit 1; }
  sleep 0.1
done
read -r _ udp tcp tls < <(grep '^READY ' "$work/run.out")
udp=${udp#udp=}; tls=${tls#tls=}
fail=0
run() { timeout 60 "$dev" sip-test "$@"; }

# A failed run is reported with its answer below, not ended unseen by set -e.
set +e
out=$(echo "{\"server\":\"127.0.0.1\",\"port\":$udp,\"username\":\"100\"}" | run --lang en --password pw100)
[[ "$out" == '{"ok":true,"status_code":200,"message":"Registration succeeded (600 s). The test registration was removed.",'* ]] ||
  { echo "FAIL udp: $out"; fail=1; }
out=$(echo "{\"server\":\"127.0.0.1\",\"port\":$tls,\"transport\":\"tls\",\"username\":\"100\"}" |
  run --lang en --ca "$work/k/certs/ca.pem" --password pw100)
[[ "$out" == '{"ok":true,"status_code":200,'* ]] || { echo "FAIL tls: $out"; fail=1; }
out=$(echo "{\"server\":\"127.0.0.1\",\"port\":$udp,\"username\":\"100\"}" | run --lang en --password nope)
rc=$?
set -e
[[ $rc == 1 && ( "$out" == *'"status_code":401,'*"the username or password wasn't accepted."* ||
                 "$out" == *'"status_code":403,'*"the server rejects the account"* ) ]] ||
  { echo "FAIL wrong password: $rc $out"; fail=1; }
set +e
out=$(echo '{"server":"nonexistent.invalid","username":"100"}' | run --lang en --password pw100)
set -e
[[ "$out" == *'"message":"DNS: “nonexistent.invalid” '* ]] || { echo "FAIL dns: $out"; fail=1; }
exit $fail
