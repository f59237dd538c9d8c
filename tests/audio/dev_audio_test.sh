#!/usr/bin/env bash
# corvane-dev audio verbs on the speech fixtures.
#   dev_audio_test.sh CORVANE_DEV FIXTURES MODEL
set -euo pipefail
dev=$1 fixtures=$2 model=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() {  # want got what
  [[ "$1" == "$2" ]] || fail "$3: expected '$1', got '$2'"
}

expect "0 0 -32124 32124" "$("$dev" audio mulaw ff 7f 00 80)" "mulaw"

expect "ok" "$("$dev" audio model-check "$model")" "model-check of the shipped model"
head -c 2327523 "$model" > "$tmp/short.onnx"
got=$("$dev" audio model-check "$tmp/short.onnx" || true)
expect "$tmp/short.onnx are 2327523 octeți, nu 2327524" "$got" "model-check of a short copy"

# Resampling: a 16-bit mono WAV of round(n × rate / input rate) samples.
in="$fixtures/phrase_en.wav"
n=$(soxi -s "$in")
for rate in 8000 22050 48000; do
  "$dev" audio resample "$in" "$tmp/r$rate.wav" "$rate"
  expect "$rate 1 16" "$(soxi -r "$tmp/r$rate.wav") $(soxi -c "$tmp/r$rate.wav") $(soxi -b "$tmp/r$rate.wav")" \
    "resample format at $rate"
  want=$(( (n * rate * 2 + 16000) / (16000 * 2) ))
  expect "$want" "$(soxi -s "$tmp/r$rate.wav")" "resample length at $rate"
done

# Voice activity: two phrases 1.5 s apart give two utterances.
out=$("$dev" audio vad "$fixtures/two_phrases.wav" "$model")
expect "2" "$(grep -c '^end ' <<<"$out")" "vad end lines"
expect "2" "$(grep -c '^start ' <<<"$out")" "vad start lines"
expect "mode silero" "$(tail -n1 <<<"$out")" "vad mode"
grep -Eq '^end [0-9]+ [0-9]+$' <<<"$out" || fail "vad end line form: $out"
# The 8 kHz copy is brought to 16 kHz first.
out=$("$dev" audio vad "$tmp/r8000.wav" "$model")
expect "mode silero" "$(tail -n1 <<<"$out")" "vad mode at 8 kHz"
out=$("$dev" audio vad "$fixtures/two_phrases.wav" "$tmp/short.onnx" 2>/dev/null)
expect "mode energy" "$(tail -n1 <<<"$out")" "vad with a bad model"

# Noise suppression keeps the sample count.
"$dev" audio denoise "$fixtures/one_phrase_en.wav" "$tmp/clean.wav"
expect "$(soxi -s "$fixtures/one_phrase_en.wav")" "$(soxi -s "$tmp/clean.wav")" "denoise length"
echo "ok"
