#!/usr/bin/env bash
# The local language-model server commands and embeddings in the programs
# as built, against tests/peers/fakeprov.py with its ollama module:
#  1. corvane-cmd local_llm_set_endpoint / local_llm_status: an Ollama with
#     chat and embedding models, its list failing, a closed port, addresses
#     refused and the setting left as it was;
#  2. corvane-cmd's stage readiness asks the server through the installed
#     probe (Ollama's own list, not the OpenAI-compatible one);
#  3. corvane-dev embed with an Ollama model, the local model of the data
#     folder (a tiny one made here), OpenAI through its base override, and
#     the error record.
set -euo pipefail
CMD=$1
DEV=$2
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../common/waits.sh"
PEERS=$HERE/../peers
source "$HERE/../common/refusing_port.sh"
WORK=$(mktemp -d)
FAKE_PID=
stop_fake() {
  if [[ -n $FAKE_PID ]]; then kill "$FAKE_PID" 2>/dev/null || true; wait "$FAKE_PID" 2>/dev/null || true; fi
  FAKE_PID=
}
cleanup() {
  stop_fake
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
refused() {  # WANT-OUTPUT COMMAND... : the command fails with status 1 and prints WANT
  local want=$1 out rc=0
  shift
  out=$("$@") || rc=$?
  expect 1 "$rc"
  expect "$want" "$out"
}
start_fake() {  # SETTINGS-JSON -> BASE in $BASE, log in $WORK/fake.log
  stop_fake
  printf '{"routes":[],"settings":{"ollama":%s}}' "$1" > "$WORK/script.json"
  # Emptied here, not by the launch's own redirection: that one runs in the
  # child, which a busy machine may not have scheduled before the wait below
  # reads the last fake's READY line and then finds the file emptied.
  : > "$WORK/fake.log"
  : > "$WORK/fake.out"
  /usr/bin/python3 "$PEERS/fakeprov.py" --record "$WORK/fake.log" --script "$WORK/script.json" ollama \
    > "$WORK/fake.out" 2> "$WORK/fake.err" &
  FAKE_PID=$!
  within 60 grep -q '^READY ' "$WORK/fake.out" 2>/dev/null || true
  BASE=$(sed -n 's/^READY //p' "$WORK/fake.out")
  [[ -n $BASE ]] || fail "fakeprov did not start: $(cat "$WORK/fake.err")"
}

DATA=$WORK/app
"$CMD" --data-dir "$DATA" settings_update '{"patch":{"language":"en"}}' > /dev/null
MODELS='["qwen3.5:4b","nomic-embed-text:latest","bge-m3:latest","all-minilm:latest",{"name":"encoder:latest","details":{"family":"bert","families":null}},"gemma3:4b"]'

# 1. The commands.
start_fake "{\"models\":$MODELS}"
PORT=${BASE##*:}
expect "{\"endpoint\":\"http://127.0.0.1:$PORT/v1\",\"reachable\":true,\"server\":\"ollama\",\"models\":[\"qwen3.5:4b\",\"gemma3:4b\"],\"error\":null}" \
  "$("$CMD" --data-dir "$DATA" local_llm_set_endpoint "{\"url\":\" http://127.0.0.1:$PORT/v1/ \"}")"
expect "{\"endpoint\":\"http://127.0.0.1:$PORT/v1\",\"reachable\":true,\"server\":\"ollama\",\"models\":[\"qwen3.5:4b\",\"gemma3:4b\"],\"error\":null}" \
  "$("$CMD" --data-dir "$DATA" local_llm_status)"

# 2. The installed probe: Ollama's own model list, the embedding models left out.
: > "$WORK/fake.log"
"$CMD" --data-dir "$DATA" agent_stage_status '{"engine":{"stt":{"kind":"cloud","provider":"openai","model":"whisper-1"},"llm":{"kind":"local","provider":"local_openai","model":"nomic-embed-text:latest"},"tts":{"kind":"cloud","provider":"openai","model":"tts-1","voice":"alloy"}},"language":"en-US"}' > "$WORK/stages" || true
grep -q '"path":"/api/tags"' "$WORK/fake.log" || fail "the probe did not ask /api/tags: $(cat "$WORK/fake.log")"

# 3. corvane-dev embed through the stored endpoint.
OUT=$("$DEV" embed --data-dir "$DATA" ollama:bge-m3:latest "ab")
expect '{"model_id":"ollama:bge-m3","label":"bge-m3 · Ollama","vectors":[[0.8164966,0.4082483,0.4082483,0.0]]}' "$OUT"

# The local model: one vector of the tiny model's width, of length 1.
/usr/bin/python3 "$HERE/../fixtures/local_models/make_tiny_bert.py" "$DATA/models/e5-multilingual-small"
"$DEV" embed --data-dir "$DATA" --query e5-multilingual-small "Bună ziua" "Hello" > "$WORK/local.json"
expect "e5-multilingual-small|Multilingual E5 small · local|2|32|1.0" "$(/usr/bin/python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))
v = r["vectors"]
print("%s|%s|%d|%d|%.1f" % (r["model_id"], r["label"], len(v), len(v[0]), sum(x * x for x in v[0])))' "$WORK/local.json")"

# OpenAI with the stored key, at its overridden base.
stop_fake
/usr/bin/python3 "$PEERS/fakeprov.py" --record "$WORK/openai.log" openai > "$WORK/openai.out" 2> "$WORK/fake.err" &
FAKE_PID=$!
within 60 grep -q '^READY ' "$WORK/openai.out" 2>/dev/null || true
OPENAI=$(sed -n 's/^READY //p' "$WORK/openai.out")
"$CMD" --data-dir "$DATA" provider_set_key '{"id":"openai","key":"sk-test","region":null}' > /dev/null
expect '{"model_id":"openai:text-embedding-3-small","label":"text-embedding-3-small · OpenAI","vectors":[[0.8944272,0.0,0.4472136],[0.57735026,0.57735026,0.57735026]]}' \
  "$(CORVANE_PROVIDER_BASES="{\"openai\":\"$OPENAI\"}" "$DEV" embed --data-dir "$DATA" openai:text-embedding-3-small "ab" "x" 2>/dev/null)"
grep -q '"authorization":"Bearer sk-test"' "$WORK/openai.log" || fail "no key sent to OpenAI"

start_fake '{"models":["qwen3.5:4b"],"tags_status":500,"tags_body":{"error":"boom"}}'
PORT=${BASE##*:}
expect "{\"endpoint\":\"http://127.0.0.1:$PORT/v1\",\"reachable\":false,\"server\":\"ollama\",\"models\":[],\"error\":\"Ollama is having a temporary problem (500). Try again a bit later. Details: boom\"}" \
  "$("$CMD" --data-dir "$DATA" local_llm_set_endpoint "{\"url\":\"http://127.0.0.1:$PORT/v1\"}")"

stop_fake
# Nothing at the address: a port held closed, not the stopped fake's, which
# another test's server may be given.
refusing_port
PORT=$REFUSING_PORT
expect "{\"endpoint\":\"http://127.0.0.1:$PORT/v1\",\"reachable\":false,\"server\":null,\"models\":[],\"error\":\"Nothing responds at http://127.0.0.1:$PORT/v1. Start Ollama (the app or \`ollama serve\`) or the LM Studio server (Developer → Start Server).\"}" \
  "$("$CMD" --data-dir "$DATA" local_llm_set_endpoint "{\"url\":\"http://127.0.0.1:$PORT/v1\"}")"
refused "{\"code\":\"network\",\"message\":\"Ollama isn't running at http://127.0.0.1:$PORT. Start the Ollama app (or \`ollama serve\` in a terminal) and try again; you can install it from https://ollama.com/download.\"}" \
  "$DEV" embed --lang en --data-dir "$DATA" ollama:bge-m3 "ab"
refused '{"code":"invalid_input","message":"Scrie adresa serverului (ex. http://127.0.0.1:11434/v1)."}' \
  "$CMD" --data-dir "$DATA" local_llm_set_endpoint '{"url":" / "}'
refused '{"code":"invalid_input","message":"The local LLM server address must start with http:// or https://."}' \
  "$CMD" --data-dir "$DATA" local_llm_set_endpoint '{"url":"127.0.0.1:11434"}'
# Both refusals left the stored address as it was.
"$CMD" --data-dir "$DATA" local_llm_status | grep -q "\"endpoint\":\"http://127.0.0.1:$PORT/v1\"" ||
  fail "the stored address changed"
echo "local_llm_cli: ok"
