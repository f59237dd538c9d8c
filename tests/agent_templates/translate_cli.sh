#!/usr/bin/env bash
# Prompt translation through corvane-cmd against fake providers: which model
# answers (the main one, its backup, or none), the source language of an
# "auto" agent, an answer of white space only and a local server that is down.
set -euo pipefail
CMD=$1
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../common/waits.sh"
WORK=$(mktemp -d)
FAKE=
trap '[[ -n $FAKE ]] && kill $FAKE 2>/dev/null; rm -rf "$WORK"' EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data
export CORVANE_SECRET_STORE=file:$WORK/secrets
unset CORVANE_DATA_DIR CORVANE_PROVIDER_BASES
D=$WORK/d
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$CMD" --data-dir "$D" "$@"; }
posts() { grep -c '"method":"POST"' "$WORK/log" 2>/dev/null || true; }

# Groq's chat completions answer a stream of white space; OpenAI's Responses
# fake echoes the user message.
cat >"$WORK/script.json" <<'JSON'
{"routes": [{"method": "POST", "path": "/groq/chat/completions", "sse": [
  {"data": "{\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"  \"}}]}"},
  {"data": "{\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"\\n \"},\"finish_reason\":\"stop\"}]}"},
  {"data": "[DONE]"}]}]}
JSON
/usr/bin/python3 "$HERE/../peers/fakeprov.py" --record "$WORK/log" --script "$WORK/script.json" openai_responses \
  >"$WORK/out" 2>"$WORK/err" &
FAKE=$!
within 20 grep -q READY "$WORK/out" 2>/dev/null || true
base=$(sed -n 's/^READY //p' "$WORK/out")
[[ -n $base ]] || fail "fakeprov did not start: $(cat "$WORK/err")"
export CORVANE_PROVIDER_BASES='{"openai":"'"$base"'/v1","groq":"'"$base"'/groq"}'

run settings_update '{"patch":{"language":"en"}}' >/dev/null
run provider_set_key '{"id":"openai","key":"sk-test-0000000000000000"}' >/dev/null

stages='"stt":{"kind":"local","provider":"local_whisper","model":"whisper-large-v3-turbo"},"tts":{"kind":"local","provider":"local_piper","model":"piper-ro_RO-mihai-medium"}'
llm() { printf '{"kind":"%s","provider":"%s","model":"%s"}' "$1" "$2" "$3"; }
# translate LANGUAGE PROMPT-JSON LLM-JSON [BACKUP-LLM-JSON]
translate() {
  local backup=
  [[ $# -ge 4 ]] && backup=',"fallbacks":{"llm":'"$4"'}'
  run agent_translate_prompt '{"agent":{"name":"T","language":"'"$1"'","prompt":'"$2"',"llm":'"$3"','"$stages$backup"'},"language":"en-US"}'
}

# An empty prompt is refused before any request is sent.
out=$(translate ro-RO '" \t\n"' "$(llm cloud openai gpt-4o-mini)") && fail "empty prompt translated: $out"
[[ $out == *'"code":"invalid_input"'* ]] || fail "empty prompt: $out"
[[ $(posts) == 0 ]] || fail "empty prompt sent a request"

# "auto" is translated as Romanian.
out=$(translate auto '"Ești un asistent."' "$(llm cloud openai gpt-4o-mini)")
[[ $out == '"Ești un asistent."' ]] || fail "auto: $out"
/usr/bin/python3 - "$WORK/log" <<'PY' || fail "auto request"
import json, sys
posts = [json.loads(l) for l in open(sys.argv[1]) if '"method":"POST"' in l]
assert len(posts) == 1, len(posts)
assert posts[0]["path"] == "/v1/responses", posts[0]["path"]
assert "from Romanian into English" in posts[0]["json"]["instructions"], posts[0]["json"]["instructions"]
PY

# ChatGPT signed out: the ready OpenAI backup translates.
out=$(translate ro-RO '"Salut"' "$(llm cloud chatgpt gpt-6-luna)" "$(llm cloud openai gpt-4o-mini)")
[[ $out == '"Salut"' ]] || fail "backup: $out"
[[ $(posts) == 2 ]] || fail "backup: $(posts) requests"

# Neither the main model nor its backup can be used: the main one's problem.
out=$(translate ro-RO '"Salut"' "$(llm cloud chatgpt gpt-6-luna)" "$(llm cloud groq llama-3.3-70b-versatile)") &&
  fail "both unusable translated: $out"
[[ $out == '{"code":"provider","message":"The agent'"'"'s language model can'"'"'t be used right now: You'"'"'re not connected to ChatGPT."}' ]] ||
  fail "both unusable: $out"
[[ $(posts) == 2 ]] || fail "both unusable sent a request"

# An answer of white space only is no translation.
run provider_set_key '{"id":"groq","key":"gsk-test-000000000000000"}' >/dev/null
out=$(translate ro-RO '"Salut"' "$(llm cloud groq llama-3.3-70b-versatile)") && fail "blank answer accepted: $out"
[[ $out == '{"code":"provider","message":"The model returned no translation."}' ]] || fail "blank answer: $out"
[[ $(posts) == 3 ]] || fail "blank answer: $(posts) requests"

# The local server doesn't answer (a loopback port nobody listens on).
source "$HERE/../common/refusing_port.sh"
refusing_port
port=$REFUSING_PORT
run settings_update '{"patch":{"local_llm_endpoint":"http://127.0.0.1:'"$port"'"}}' >/dev/null
out=$(translate ro-RO '"Salut"' "$(llm local local_openai llama3.2)") && fail "local server down translated: $out"
[[ $out == '{"code":"provider","message":"The agent'"'"'s language model can'"'"'t be used right now: The local LLM server (Ollama / LM Studio) isn'"'"'t responding."}' ]] ||
  fail "local server down: $out"
echo ok
