#!/bin/sh
# corvane-dev sdp and twilio-signature as a person runs them.
set -eu
DEV=$1
fail() { echo "not ok - $1"; exit 1; }

out=$(printf 'v=0\r\nc=IN IP4 192.0.2.1\r\nm=audio 4000 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n' |
  "$DEV" sdp pcmu 40000 192.0.2.10 | tr -d '\r')
want='m=audio 40000 RTP/AVP 0 101
a=rtpmap:0 PCMU/8000
a=rtpmap:101 telephone-event/8000
a=fmtp:101 0-16
a=ptime:20
a=sendrecv'
[ "$(printf '%s\n' "$out" | tail -n 6)" = "$want" ] || fail "pcmu answer: $out"
printf '%s\n' "$out" | grep -qx 'o=Corvane 1 1 IN IP4 192.0.2.10' || fail "origin: $out"
echo "ok - pcmu answer to 0 8 101"

out=$(printf 'm=audio 4000 RTP/AVP 0 9\r\n' | "$DEV" sdp g722,pcmu 40000 192.0.2.10 | tr -d '\r')
printf '%s\n' "$out" | grep -qx 'm=audio 40000 RTP/AVP 9' || fail "g722: $out"
echo "ok - g722 chosen from 0 9"

out=$(printf 'm=audio 4000 RTP/AVP 0\r\n' | "$DEV" sdp pcmu 40000 2001:db8::1 | tr -d '\r')
printf '%s\n' "$out" | grep -qx 'c=IN IP6 2001:db8::1' || fail "ipv6: $out"
printf '%s\n' "$out" | grep -qx 'o=Corvane 1 1 IN IP6 2001:db8::1' || fail "ipv6 origin: $out"
echo "ok - IPv6 answer"

if out=$(printf 'm=audio 4000 RTP/AVP 0\r\n' | "$DEV" sdp pcma 40000 192.0.2.10); then fail "pcma answered"; fi
[ "$out" = "no common codec" ] || fail "no common codec: $out"
echo "ok - no common codec"

sig=$("$DEV" twilio-signature 12345 'https://mycompany.com/myapp.php?foo=1&bar=2' To=+18005551212 \
  CallSid=CA1234567890ABCDE Digits=1234 Caller=+12349013030 From=+12349013030)
[ "$sig" = "0/KCTR6DLpKmkAf8muzZqo1nDgQ=" ] || fail "signature: $sig"
echo "ok - Twilio's published signature"
