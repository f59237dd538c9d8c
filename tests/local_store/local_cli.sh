#!/usr/bin/env bash
# The local model store in the programs as built:
#  1. corvane-cmd judges a local stage through the catalogue's hooks: a
#     marked folder is an installed model, a missing one is named by its
#     catalogue name;
#  2. corvane-dev local: folder names, speed labels, the catalogue listing,
#     a fetch from tests/peers/model_host.py (reports, resume, digest), the
#     unpack and prepare verbs, and a failure's error record with status 1.
set -euo pipefail
CMD=$1
DEV=$2
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../common/waits.sh"
PEERS=$HERE/../peers
WORK=$(mktemp -d)
HOST_PID=
cleanup() {
  [[ -n $HOST_PID ]] && kill "$HOST_PID" 2>/dev/null && wait "$HOST_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data
export CORVANE_SECRET_STORE=file:$WORK/secrets
unset CORVANE_DATA_DIR CORVANE_PROVIDER_BASES
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() {  # WANT GOT
  [[ "$1" == "$2" ]] || fail "expected [$1], got [$2]"
}

# 1. corvane-cmd
DATA=$WORK/app
mkdir -p "$DATA/models/whisper-base"
printf '{"id":"whisper-base","kind":"stt","engine":"whisper","name":"Whisper base","size_bytes":1}' \
  > "$DATA/models/whisper-base/.ready.json"
stage() {  # MODEL -> the speech-to-text card
  "$CMD" --data-dir "$DATA" agent_stage_status "{\"engine\":{\"stt\":{\"kind\":\"local\",\"provider\":\"local_whisper\",\"model\":\"$1\"},\"llm\":{\"kind\":\"cloud\",\"provider\":\"openai\",\"model\":\"gpt-4o-mini\"},\"tts\":{\"kind\":\"cloud\",\"provider\":\"openai\",\"model\":\"tts-1\",\"voice\":\"alloy\"}},\"language\":\"ro-RO\"}" 2>/dev/null |
    /usr/bin/python3 -c 'import json,sys; c=json.load(sys.stdin)[0]; print(c["usable"], c["problem"])'
}
expect "True None" "$(stage whisper-base)"
expect "False Modelul „Whisper small” nu este descărcat." "$(stage whisper-small)"

# 2. corvane-dev local
expect "ollama_qwen3.5_4b" "$("$DEV" local folder-name 'ollama:qwen3.5:4b')"
expect "0.050× timp real" "$("$DEV" local speed-label 0.05)"
expect "0.24× real time" "$("$DEV" local --lang en speed-label 0.24)"
"$DEV" local --lang en catalog > "$WORK/catalog"
expect 22 "$(wc -l < "$WORK/catalog")"
expect "piper-ro_RO-mihai-medium	tts	piper	63228148	Mihai (Romanian)	Native" "$(sed -n 6p "$WORK/catalog")"
expect "orpheus-3b	tts	-	2363760768	Orpheus 3B (no Romanian)	No (no Romanian)" "$(sed -n 11p "$WORK/catalog")"
expect "whisper-large-v3-turbo	stt	whisper	1624555275	Whisper large-v3-turbo	Suportată" "$("$DEV" local catalog | head -1)"

mkdir -p "$WORK/root/m"
head -c 300000 /dev/urandom > "$WORK/root/m/model.bin"
SUM=$(sha256sum "$WORK/root/m/model.bin" | cut -d' ' -f1)
/usr/bin/python3 "$PEERS/model_host.py" --root "$WORK/root" --record "$WORK/host.log" > "$WORK/host.out" &
HOST_PID=$!
within 60 grep -q '^READY ' "$WORK/host.out" 2>/dev/null || true
BASE=$(sed -n 's/^READY //p' "$WORK/host.out")
[[ -n $BASE ]] || fail "model_host.py did not start"
head -c 1000 "$WORK/root/m/model.bin" > "$WORK/out.bin.part"
"$DEV" local fetch "$BASE/m/model.bin" "$WORK/out.bin" 300000 "$SUM" > "$WORK/fetch"
expect "downloading 1000 300000" "$(head -1 "$WORK/fetch")"
expect "verifying 300000 300000" "$(tail -2 "$WORK/fetch" | head -1)"
expect "ok 300000" "$(tail -1 "$WORK/fetch")"
cmp -s "$WORK/out.bin" "$WORK/root/m/model.bin" || fail "fetched file differs"
grep -q '"range":"bytes=1000-"' "$WORK/host.log" || fail "no range request"
"$DEV" local fetch "$BASE/m/model.bin" "$WORK/nosize.bin" > "$WORK/fetch2"
expect "downloading 0 -" "$(head -1 "$WORK/fetch2")"
expect "ok 300000" "$(tail -1 "$WORK/fetch2")"

set +e
"$DEV" local --lang en fetch "$BASE/m/missing.bin" "$WORK/x.bin" 10 > "$WORK/err"
status=$?
set -e
expect 1 "$status"
expect '{"code":"provider","message":"The model file no longer exists at the source (404)."}' "$(cat "$WORK/err")"

# The unpack and prepare verbs.
/usr/bin/python3 - "$WORK" <<'PY'
import io, json, os, sys, tarfile, zipfile
work = sys.argv[1]
with zipfile.ZipFile(os.path.join(work, "espeak.zip"), "w") as z:
    z.writestr("espeak-ng-data/phontab", "p")
    z.writestr("espeak-ng-data/voices/ro", "r")
voice = os.path.join(work, "voice")
os.makedirs(voice)
open(os.path.join(voice, "model.onnx"), "wb").write(b"\0" * 2048)
json.dump({"audio": {"sample_rate": 22050}, "espeak": {"voice": "ro"}, "phoneme_id_map": {"a": [1]}},
          open(os.path.join(voice, "voice.onnx.json"), "w"))
def tar(name, files):
    with tarfile.open(os.path.join(work, name), "w:bz2") as t:
        for path, data in files:
            info = tarfile.TarInfo(path)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
tar("kokoro.tar.bz2", [("k/" + f, b"x") for f in ("model.onnx", "voices.bin", "tokens.txt", "lexicon-us-en.txt",
    "espeak-ng-data/phontab", "espeak-ng-data/phonindex", "espeak-ng-data/phondata", "espeak-ng-data/intonations")])
tar("supertonic.tar.bz2", [("s/" + f, b"x") for f in ("duration_predictor.int8.onnx", "text_encoder.int8.onnx",
    "vector_estimator.int8.onnx", "vocoder.int8.onnx", "tts.json", "unicode_indexer.bin", "voice.bin")])
PY
expect ok "$("$DEV" local espeak-unpack "$WORK/espeak.zip" "$WORK/shared")"
[[ -f $WORK/shared/espeak-ng-data/phontab && $(cat "$WORK/shared/.espeak-ready") == ok ]] || fail "espeak data"
expect ok "$("$DEV" local piper-prepare "$WORK/voice")"
[[ -f $WORK/voice/voice.onnx && ! -e $WORK/voice/model.onnx ]] || fail "voice not prepared"
expect "a 1" "$(cat "$WORK/voice/tokens.txt")"
expect ok "$("$DEV" local unpack kokoro "$WORK/kokoro.tar.bz2" "$WORK/kokoro")"
expect ok "$("$DEV" local unpack supertonic "$WORK/supertonic.tar.bz2" "$WORK/supertonic")"
set +e
"$DEV" local unpack kokoro "$WORK/supertonic.tar.bz2" "$WORK/k2" > "$WORK/err"
status=$?
set -e
expect 1 "$status"
expect '{"code":"io","message":"Arhiva Kokoro nu conține toate fișierele modelului."}' "$(cat "$WORK/err")"
echo "local_cli: ok"
