#!/usr/bin/env bash
# The local speech engines in the programs as built, on tiny models placed
# by hand in DATA/models (markers as a download writes them, the shared
# espeak-ng data from Debian):
#  1. corvane-dev transcribe and speak with --data-dir: local_whisper's
#     transcript (with its confidence and token count) and refusal,
#     local_piper's audio, the Kokoro, Supertonic (missing and damaged) and
#     damaged imported voice errors (status 1, no crash);
#  2. corvane-cmd registers the local voices on its hub: provider_voices of
#     local_piper lists the installed voice.
set -euo pipefail
CMD=$1
DEV=$2
HERE=$(cd "$(dirname "$0")" && pwd)
FIX=$HERE/../fixtures/local_models
PY=/usr/bin/python3
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data
export CORVANE_SECRET_STORE=file:$WORK/secrets
unset CORVANE_DATA_DIR CORVANE_PROVIDER_BASES
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() {  # WANT GOT
  [[ "$1" == "$2" ]] || fail "expected [$1], got [$2]"
}
marker() {  # FOLDER ID KIND ENGINE IMPORTED LANGUAGE
  mkdir -p "$1"
  printf '{"id":"%s","kind":"%s","engine":"%s","name":"%s","size_bytes":1,"imported":%s,"language":%s}' \
    "$2" "$3" "$4" "$2" "$5" "$6" > "$1/.ready.json"
}

D=$WORK/app
M=$D/models
ESPEAK=/usr/lib/x86_64-linux-gnu/espeak-ng-data
[[ -f $ESPEAK/phontab ]] || ESPEAK=/usr/share/espeak-ng-data
mkdir -p "$M/_shared"
ln -s "$ESPEAK" "$M/_shared/espeak-ng-data"
touch "$M/_shared/.espeak-ready"

marker "$M/whisper-base" whisper-base stt whisper false null
$PY "$FIX/make_tiny_whisper.py" "$M/whisper-base/model.bin"
marker "$M/piper-ro_RO-mihai-medium" piper-ro_RO-mihai-medium tts piper false '"ro-RO"'
$PY "$FIX/make_tiny_piper.py" "$M/piper-ro_RO-mihai-medium" --prepared
marker "$M/import-piper-broken" import-piper-broken tts piper true '"ro-RO"'
$PY "$FIX/make_tiny_piper.py" "$M/import-piper-broken" --prepared
head -c 4096 /dev/urandom > "$M/import-piper-broken/voice.onnx"
marker "$M/kokoro-82m-v1" kokoro-82m-v1 tts kokoro false null
$PY "$FIX/make_tiny_kokoro.py" "$M/kokoro-82m-v1" --espeak-data "$ESPEAK"
sox -n -r 8000 -c 1 -b 16 "$WORK/a.wav" synth 1 sine 300

# 1. corvane-dev
expect '{"duration_ms":1000,"text":"Bună ziua.","language":"ro","confidence":0.0,"token_count":3}' \
  "$("$DEV" transcribe --lang en --data-dir "$D" local_whisper '{"model":"","language":"ro-RO"}' "$WORK/a.wav")"
set +e
out=$("$DEV" transcribe --lang en --data-dir "$D" local_whisper '{"model":"whisper-small","language":"ro-RO"}' "$WORK/a.wav")
rc=$?
set -e
expect 1 "$rc"
expect '{"code":"provider","message":"The Whisper model “whisper-small” isn'"'"'t downloaded. Download it from Local models or choose another model for the agent."}' "$out"

out=$("$DEV" speak --lang en --data-dir "$D" local_piper '{"model":"piper-ro_RO-mihai-medium"}' 'Bună ziua.' "$WORK/o.wav")
[[ $out == *'"sample_rate":22050'* ]] || fail "piper: $out"
[[ -s $WORK/o.wav ]] || fail "piper wrote no audio"

speak_error() {  # PROVIDER JSON -> the message, status 1 required
  local o rc
  set +e
  o=$("$DEV" speak --lang en --data-dir "$D" "$1" "$2" 'Bună ziua.' "$WORK/x.wav")
  rc=$?
  set -e
  [[ $rc == 1 ]] || fail "$1 exited $rc: $o"
  printf '%s' "$o" | $PY -c 'import json,sys; print(json.load(sys.stdin)["message"])'
}
expect "The Kokoro voice “zz” doesn't exist. Choose one of the 54 voices in the “Speaks” stage." \
  "$(speak_error local_kokoro '{"voice":"zz"}')"
expect "Supertonic isn't downloaded. Download “Supertonic 3” from Local models or choose another voice." \
  "$(speak_error local_supertonic '{}')"
expect "The Piper voice couldn't be loaded (missing or damaged files). Download it again from Local models." \
  "$(speak_error local_piper '{"model":"import-piper-broken"}')"
# Supertonic's files all there, its networks not networks: the runtime's
# refusal is the damaged-files error, not an empty success.
marker "$M/supertonic-3" supertonic-3 tts supertonic false null
for f in duration_predictor text_encoder vector_estimator vocoder; do
  head -c 4096 /dev/urandom > "$M/supertonic-3/$f.int8.onnx"
done
echo '{"ae":{"sample_rate":44100,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}}' \
  > "$M/supertonic-3/tts.json"
head -c 4096 /dev/zero > "$M/supertonic-3/unicode_indexer.bin"
head -c 4096 /dev/zero > "$M/supertonic-3/voice.bin"
expect "The Supertonic model couldn't be loaded (damaged files). Download it again from Local models." \
  "$(speak_error local_supertonic '{}')"

# 2. corvane-cmd
voices=$("$CMD" --data-dir "$D" provider_voices '{"id":"local_piper"}' 2>/dev/null |
  $PY -c 'import json,sys; print(" ".join(v["id"] for v in json.load(sys.stdin)))')
expect "import-piper-broken piper-ro_RO-mihai-medium" "$voices"
echo "local speech programs: ok"
