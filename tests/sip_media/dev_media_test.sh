#!/usr/bin/env bash
# corvane-dev g711, g722 and rtp-media: the codecs against sox and ffmpeg,
# and one call's media path against tests/peers/rtp_peer.py.
#   dev_media_test.sh CORVANE_DEV PEERS_DIR FIXTURES
set -euo pipefail
. "$(dirname "$0")/../common/waits.sh"
dev=$1 peers=$2 fixtures=$3
captures=/usr/share/sip-tester
tmp=$(mktemp -d)
media_pid=""
cleanup() {
  if [[ -n "$media_pid" ]]; then kill "$media_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  if [[ -s "$tmp/media.out" ]]; then echo "rtp-media printed:" >&2; cat "$tmp/media.out" >&2; fi
  exit 1
}
expect() {  # want got what
  [[ "$1" == "$2" ]] || fail "$3: expected '$1', got '$2'"
}

# ---- G.722: bit for bit with ffmpeg both ways, on speech
sox -D "$fixtures/phrase_en.wav" -t s16 "$tmp/speech.s16"
"$dev" g722 encode < "$tmp/speech.s16" > "$tmp/ours.g722"
ffmpeg -nostdin -loglevel error -y -f s16le -ar 16000 -ac 1 -i "$tmp/speech.s16" -c:a g722 -f g722 "$tmp/ff.g722"
samples=$(( $(stat -c %s "$tmp/speech.s16") / 2 ))
expect "$(( samples / 2 ))" "$(stat -c %s "$tmp/ours.g722")" "g722 encode length"
if (( samples % 2 == 0 )); then
  cmp -s "$tmp/ours.g722" "$tmp/ff.g722" || fail "g722 encode differs from ffmpeg"
else
  # ffmpeg codes the odd last sample too; ours keeps it pending.
  cmp -s -n "$(stat -c %s "$tmp/ours.g722")" "$tmp/ours.g722" "$tmp/ff.g722" || fail "g722 encode differs from ffmpeg"
fi
"$dev" g722 decode < "$tmp/ours.g722" > "$tmp/ours.s16"
ffmpeg -nostdin -loglevel error -y -f g722 -i "$tmp/ours.g722" -f s16le -acodec pcm_s16le "$tmp/ff.s16"
cmp -s "$tmp/ours.s16" "$tmp/ff.s16" || fail "g722 decode differs from ffmpeg"

# ---- G.711: decoders equal sox on all 256 bytes; silence codes as 0xFF / 0xD5
printf "$(printf '\\x%02x' $(seq 0 255))" > "$tmp/all.bytes"
for law in ulaw alaw; do
  type=${law:0:1}l
  "$dev" g711 "$law" decode < "$tmp/all.bytes" > "$tmp/$law.s16"
  sox -D -t "$type" -r 8000 -c 1 "$tmp/all.bytes" -t s16 "$tmp/$law.sox.s16"
  cmp -s "$tmp/$law.s16" "$tmp/$law.sox.s16" || fail "g711 $law decode differs from sox"
  "$dev" g711 "$law" encode < "$tmp/$law.s16" > "$tmp/$law.back"
  expect 256 "$(stat -c %s "$tmp/$law.back")" "g711 $law encode length"
done
expect "ff ff" "$(head -c 4 /dev/zero | "$dev" g711 ulaw encode | od -An -tx1 | xargs)" "ulaw silence"
expect "d5 d5" "$(head -c 4 /dev/zero | "$dev" g711 alaw encode | od -An -tx1 | xargs)" "alaw silence"
"$dev" g711 ulaw sideways < /dev/null 2>/dev/null && fail "g711 with a bad mode succeeded"

# ---- rtp-media
# Starts the verb in the background with its output in $tmp/media.out and
# sets $listen to the port it printed first.
start_media() {
  # Removed first: the background job truncates the file only once it runs,
  # and the wait below must not read the last run's port.
  rm -f "$tmp/media.out"
  "$dev" rtp-media "$@" > "$tmp/media.out" 2> "$tmp/media.err" &
  media_pid=$!
  listening() {
    listen=$(awk '/^LISTEN /{print $2; exit}' "$tmp/media.out" 2>/dev/null || true)
    [[ -n "$listen" ]]
  }
  within 20 listening && return 0
  fail "rtp-media printed no LISTEN line: $(cat "$tmp/media.err")"
}
# Waits until the verb's socket holds no datagram (it has read all the peer
# sent), then SIGTERM and the exit status.
stop_media() {
  local hex
  hex=$(printf '%04X' "$listen")
  within 20 awk -v p=":$hex" '$2 ~ p"$" { split($5, q, ":"); if (q[2] != "00000000") busy = 1 } END { exit busy }' \
    /proc/net/udp || true
  kill -TERM "$media_pid"
  local rc=0
  wait "$media_pid" || rc=$?
  media_pid=""
  expect 0 "$rc" "rtp-media exit status"
}
line() { grep -c "^$1\$" "$tmp/media.out" || true; }

# A capture of 30 ms A-law packets: 7.08 s of 16 kHz audio, and a played-out
# notice for the short tone it was told to play.
sox -n -r 16000 -c 1 -b 16 "$tmp/tone.wav" synth 0.2 sine 440
start_media --codec pcma --remote 127.0.0.1:9 --seconds 120 --play "$tmp/tone.wav" --record "$tmp/heard.wav"
/usr/bin/python3 "$peers/rtp_peer.py" --remote "127.0.0.1:$listen" --pcap "$captures/g711a.pcap" \
  --record "$tmp/back.jsonl" --linger-ms 400 > "$tmp/peer.out"
grep -q "^SENT 236$" "$tmp/peer.out" || fail "peer: $(cat "$tmp/peer.out")"
stop_media
expect 1 "$(line "audio 113280")" "audio samples of g711a.pcap"
expect 1 "$(line played-out)" "one played-out notice"
sent=$(awk '/^sent /{print $2}' "$tmp/media.out")
(( sent > 0 )) || fail "no packets sent: $(cat "$tmp/media.out")"
expect 1 "$(head -n 1 "$tmp/media.out" | grep -c '^LISTEN ')" "LISTEN first"
expect 113280 "$(soxi -s "$tmp/heard.wav")" "recorded samples"
grep -q '"pt": 8,' "$tmp/back.jsonl" || fail "nothing came back to the peer"

# RFC 4733: dtmf_2833_5.pcap posts 5 once (telephone-event at 101).
start_media --codec pcmu --te 101 --remote 127.0.0.1:9 --seconds 120
/usr/bin/python3 "$peers/rtp_peer.py" --remote "127.0.0.1:$listen" --pcap "$captures/dtmf_2833_5.pcap" > "$tmp/peer.out"
stop_media
expect 1 "$(line "dtmf 5")" "one digit"
expect 0 "$(line "played-out")" "no notice without speech"

# Digits by INFO only: the same events are not taken.
start_media --codec pcmu --te 101 --dtmf info --remote 127.0.0.1:9 --seconds 120
/usr/bin/python3 "$peers/rtp_peer.py" --remote "127.0.0.1:$listen" --pcap "$captures/dtmf_2833_5.pcap" > "$tmp/peer.out"
stop_media
expect 0 "$(grep -c '^dtmf' "$tmp/media.out" || true)" "no digit with --dtmf info"

# A WAV from the peer (8 kHz, coded by the peer itself): twice its samples
# at 16 kHz, 20 ms packets of 160.
sox -n -r 8000 -c 1 -b 16 "$tmp/tone8k.wav" synth 1.0 sine 300
start_media --codec pcmu --remote 127.0.0.1:9 --seconds 120
/usr/bin/python3 "$peers/rtp_peer.py" --remote "127.0.0.1:$listen" --wav "$tmp/tone8k.wav" --codec pcmu > "$tmp/peer.out"
grep -q "^SENT 50$" "$tmp/peer.out" || fail "peer: $(cat "$tmp/peer.out")"
stop_media
expect 1 "$(line "audio 16000")" "audio samples of the peer's WAV"

# The time limit ends the verb by itself.
"$dev" rtp-media --codec g722 --remote 127.0.0.1:9 --seconds 0.3 > "$tmp/short.out"
expect "audio 0" "$(grep '^audio' "$tmp/short.out")" "short run audio"
grep -q '^sent [1-9]' "$tmp/short.out" || fail "short run sent nothing: $(cat "$tmp/short.out")"

if "$dev" rtp-media --codec opus --remote 127.0.0.1:9 2>/dev/null; then fail "rtp-media took an unknown codec"; fi
if "$dev" rtp-media --codec pcmu 2>/dev/null; then fail "rtp-media ran without --remote"; fi
echo ok
