#!/usr/bin/env bash
# The local models page's commands in corvane-cmd as built, on a fresh data
# folder in English with the local LLM server's address on a closed port:
# the listing, refusals, a download whose answer ends short (its event, its
# partial file, the listing's error and the resumed range), an import with
# its unloading and deletion, and the same folder with its endpoint on a
# loopback Ollama (the merged listing, a pull, a GGUF import, a deletion).
set -euo pipefail
CMD=$1
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../common/waits.sh"
PEERS=$HERE/../peers
WORK=$(mktemp -d)
HOST_PID=
OLLAMA_PID=
cleanup() {
  [[ -n $HOST_PID ]] && kill "$HOST_PID" 2>/dev/null && wait "$HOST_PID" 2>/dev/null
  [[ -n $OLLAMA_PID ]] && kill "$OLLAMA_PID" 2>/dev/null && wait "$OLLAMA_PID" 2>/dev/null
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
py() { /usr/bin/python3 -c "$@"; }

D=$WORK/app
source "$HERE/../common/refusing_port.sh"
refusing_port
CLOSED=$REFUSING_PORT
"$CMD" --data-dir "$D" settings_update "{\"patch\":{\"language\":\"en\",\"local_llm_endpoint\":\"http://127.0.0.1:$CLOSED\"}}" > /dev/null

# The listing.
"$CMD" --data-dir "$D" local_catalog > "$WORK/catalog"
expect 22 "$(py 'import json,sys; print(len(json.load(open(sys.argv[1]))["models"]))' "$WORK/catalog")"
expect '{"id":"whisper-large-v3-turbo","kind":"stt","name":"Whisper large-v3-turbo","description":"OpenAI Whisper large-v3-turbo, GGML format (whisper.cpp). Multilingual.","size_bytes":1624555275,"ro_quality":"Supported","speed":"","recommended":true,"status":"remote","progress":null,"path":null,"coming_soon":false,"error":null}' \
  "$(py 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))["models"][0], separators=(",",":"), ensure_ascii=False))' "$WORK/catalog")"
expect "$D/models 0" "$(py 'import json,sys; c=json.load(open(sys.argv[1])); print(c["models_dir"], c["used_bytes"])' "$WORK/catalog")"
grep -q '],"models_dir":' "$WORK/catalog" || fail "the folder does not follow the models"

# Refusals.
set +e
OUT=$("$CMD" --data-dir "$D" local_download '{"id":"orpheus-3b"}'); RC=$?
set -e
expect 1 "$RC"
expect '{"code":"coming_soon","message":"Orpheus 3B (no Romanian) is coming soon."}' "$OUT"
set +e
OUT=$("$CMD" --data-dir "$D" local_download '{"id":"x"}'); RC=$?
set -e
expect 1 "$RC"
expect '{"code":"not_found","message":"The model doesn'"'"'t exist."}' "$OUT"

# A download whose answer ends cleanly after 1000 bytes.
FILE=ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-base.bin
mkdir -p "$WORK/root/$(dirname "$FILE")"
head -c 5000 /dev/urandom > "$WORK/root/$FILE"
printf '{"/%s": {"end_after": 1000}}' "$FILE" > "$WORK/rules.json"
/usr/bin/python3 "$PEERS/model_host.py" --root "$WORK/root" --record "$WORK/host.log" --script "$WORK/rules.json" \
  > "$WORK/host.out" &
HOST_PID=$!
within 60 grep -q '^READY ' "$WORK/host.out" 2>/dev/null || true
BASE=$(sed -n 's/^READY //p' "$WORK/host.out")
[[ -n $BASE ]] || fail "model_host.py did not start"
export CORVANE_PROVIDER_BASES="{\"model_hub\":\"$BASE\"}"
cat > "$WORK/download.script" <<'SCRIPT'
local_download {"id":"whisper-base"}
wait local:progress {"id":"whisper-base","state":"error"}
local_catalog
SCRIPT
"$CMD" --data-dir "$D" --events --script "$WORK/download.script" > "$WORK/download.out" 2>/dev/null
MESSAGE="The download was interrupted (1000 of 147951465 bytes). Try again; it will resume where it left off."
grep -qF "\"state\":\"error\",\"downloaded_bytes\":0,\"total_bytes\":null,\"error\":\"$MESSAGE\"" "$WORK/download.out" ||
  fail "no error event: $(cat "$WORK/download.out")"
expect 1000 "$(stat -c %s "$D/models/whisper-base/model.bin.part")"
grep -F '"id":"whisper-base"' "$WORK/download.out" | tail -1 > /dev/null
expect "error $MESSAGE" "$(grep '^{"models"' "$WORK/download.out" | py '
import json,sys
for m in json.load(sys.stdin)["models"]:
    if m["id"] == "whisper-base": print(m["status"], m["error"])')"
"$CMD" --data-dir "$D" --script "$WORK/download.script" > /dev/null 2>&1 || true
expect "bytes=1000-" "$(py 'import json,sys; print([json.loads(l)["range"] for l in open(sys.argv[1]) if "range" in l][-1])' "$WORK/host.log")"
unset CORVANE_PROVIDER_BASES

# An import of a tiny whisper model, twice; unloading; deletion.
# (a real one: an import is loaded once by the model probe before it counts)
/usr/bin/python3 "$(dirname "$0")/../fixtures/local_models/make_tiny_whisper.py" "$WORK/Large V3.bin"
OUT=$("$CMD" --data-dir "$D" local_import_file "{\"path\":\"$WORK/Large V3.bin\"}")
case $OUT in
  *'"id":"import-whisper-large_v3","kind":"stt","name":"Large V3 (imported)","description":"Imported from a file."'*) ;;
  *) fail "first import: $OUT" ;;
esac
OUT=$("$CMD" --data-dir "$D" local_import_file "{\"path\":\"$WORK/Large V3.bin\"}")
case $OUT in
  *'"id":"import-whisper-large_v3-2"'*) ;;
  *) fail "second import: $OUT" ;;
esac
set +e
OUT=$("$CMD" --data-dir "$D" local_unload '{"id":"ollama:qwen3.5:4b"}'); RC=$?
set -e
expect 1 "$RC"
expect '{"code":"not_found","message":"The model doesn'"'"'t exist."}' "$OUT"
expect null "$("$CMD" --data-dir "$D" local_delete '{"id":"import-whisper-large_v3"}')"
[[ ! -e "$D/models/import-whisper-large_v3" ]] || fail "the import's folder is still there"
[[ -e "$D/models/import-whisper-large_v3-2/model.bin" ]] || fail "the second import went too"

# A loopback Ollama holding two models.
printf '{"routes":[],"settings":{"ollama":{"models":["qwen3.5:4b","llama3:latest"]}}}' > "$WORK/ollama.json"
/usr/bin/python3 "$PEERS/fakeprov.py" --record "$WORK/ollama.log" --script "$WORK/ollama.json" ollama \
  > "$WORK/ollama.out" 2> "$WORK/ollama.err" &
OLLAMA_PID=$!
within 60 grep -q '^READY ' "$WORK/ollama.out" 2>/dev/null || true
OLLAMA=$(sed -n 's/^READY //p' "$WORK/ollama.out")
[[ -n $OLLAMA ]] || fail "fakeprov did not start: $(cat "$WORK/ollama.err")"
"$CMD" --data-dir "$D" settings_update "{\"patch\":{\"local_llm_endpoint\":\"$OLLAMA\"}}" > /dev/null
listed() {  # ID -> its status in the listing, "absent" when not listed
  "$CMD" --data-dir "$D" local_catalog | py '
import json,sys
m=[m for m in json.load(sys.stdin)["models"] if m["id"]==sys.argv[1]]
print(m[0]["status"] if m else "absent")' "$1"
}
expect on_disk "$(listed ollama:qwen3.5:4b)"   # a catalogue row the server holds
expect on_disk "$(listed ollama:llama3:latest)"  # the server's other model, after the rows
expect remote "$(listed ollama:gemma3:4b)"
cat > "$WORK/pull.script" <<'SCRIPT'
local_download {"id":"ollama:gemma3:4b"}
wait local:progress {"id":"ollama:gemma3:4b","state":"done"}
SCRIPT
"$CMD" --data-dir "$D" --events --script "$WORK/pull.script" > "$WORK/pull.out" 2>/dev/null ||
  fail "the pull did not end: $(cat "$WORK/pull.out")"
grep -q '"path": *"/api/pull"' "$WORK/ollama.log" || fail "no pull request: $(cat "$WORK/ollama.log")"
expect on_disk "$(listed ollama:gemma3:4b)"
printf 'GGUF%0100d' 0 > "$WORK/Llama-3.2-3B.Q4_K_M.gguf"
OUT=$("$CMD" --data-dir "$D" local_import_file "{\"path\":\"$WORK/Llama-3.2-3B.Q4_K_M.gguf\"}")
case $OUT in
  *'"id":"ollama:llama-3-2-3b-q4_k_m:latest"'*) ;;
  *) fail "GGUF import: $OUT" ;;
esac
expect null "$("$CMD" --data-dir "$D" local_delete '{"id":"ollama:llama3:latest"}')"
py '
import json,sys
for l in open(sys.argv[1]):
    r=json.loads(l)
    if r.get("path")=="/api/delete":
        body=r.get("json", r.get("body"))
        if isinstance(body,str): body=json.loads(body)
        sys.exit(0 if body=={"model":"llama3:latest"} else "delete body: %r" % (body,))
sys.exit("no DELETE /api/delete")' "$WORK/ollama.log" || fail "the deletion did not go through the server"
expect absent "$(listed ollama:llama3:latest)"
echo "local_cmd: 1 passed, 0 failed"
