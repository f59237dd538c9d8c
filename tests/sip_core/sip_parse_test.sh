#!/usr/bin/env bash
# corvane-dev sip-parse: a datagram printed as the stack reads it, refusals
# as "error: …" with exit 1, and never a crash on any corpus file cut short.
set -euo pipefail
dev="$1"
corpus="$2"
fail=0
out=$("$dev" sip-parse <"$corpus/compact_folded.sip")
want=$'request OPTIONS sip:100@127.0.0.1\nVia: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bK-c;alias\nFrom: <sip:ping@127.0.0.1>;tag=x\nTo: <sip:100@127.0.0.1>\nCall-ID: opt-1@127.0.0.1\nCSeq: 7 OPTIONS\nSubject: a subject folded onto three lines\nContent-Length: 0\nbody 0'
[[ "$out" == "$want" ]] || { echo "FAIL compact/folded:"; echo "$out"; fail=1; }
out=$("$dev" sip-parse <"$corpus/unauthorized.sip" | head -1)
[[ "$out" == "response 401 Unauthorized" ]] || { echo "FAIL response line: $out"; fail=1; }
"$dev" sip-parse <"$corpus/invite_sdp.sip" | tail -1 | grep -qx 'body [0-9]*' || { echo "FAIL body line"; fail=1; }
set +e
out=$(printf 'OPTIONS sip:b@h SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCall-ID: c\r\nCSeq: 1 INVITE\r\n\r\n' | "$dev" sip-parse)
rc=$?
set -e
[[ $rc == 1 && "$out" == "error: CSeq method differs from the request's (answered 400)" ]] || { echo "FAIL refusal: $rc $out"; fail=1; }
for f in "$corpus"/*.sip; do
  size=$(stat -c %s "$f")
  for cut in 0 1 7 $((size / 3)) $((size / 2)) $((size - 1)); do
    set +e
    head -c "$cut" "$f" | "$dev" sip-parse >/dev/null 2>&1
    rc=$?
    set -e
    [[ $rc == 0 || $rc == 1 ]] || { echo "FAIL $f cut at $cut ended with $rc"; fail=1; }
  done
done
exit $fail
