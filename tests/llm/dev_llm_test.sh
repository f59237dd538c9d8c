#!/usr/bin/env bash
# corvane-dev llm and llm-models as a person runs them: a local server that
# isn't there, then the chat-completions fake answering and listing.
set -euo pipefail
. "$(dirname "$0")/../common/waits.sh"
dev="$1"
tests="$2"
export CORVANE_SECRET_STORE=memory
work=$(mktemp -d)
fake=""
cleanup() { [[ -n "$fake" ]] && kill "$fake" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

source "$tests/common/refusing_port.sh"
refusing_port
port=$REFUSING_PORT
export CORVANE_PROVIDER_BASES="{\"local_openai\":\"http://127.0.0.1:$port/v1\"}"
status=0
got=$("$dev" llm --lang en local_openai m salut 2>/dev/null) || status=$?
want="error: [network] The local LLM server at http://127.0.0.1:$port/v1 isn't responding. Start Ollama or LM Studio, or change the address in Local models."
[[ "$got" == "$want" && $status == 1 ]] || { echo "closed port ($status): $got"; exit 1; }

/usr/bin/python3 "$tests/peers/fakeprov.py" --record "$work/log" openai_chat > "$work/out" 2>"$work/err" &
fake=$!
within 20 grep -q READY "$work/out" 2>/dev/null || true
base=$(sed -n 's/^READY //p' "$work/out")
[[ -n "$base" ]] || { echo "fakeprov did not start"; cat "$work/err"; exit 1; }
export CORVANE_PROVIDER_BASES="{\"local_openai\":\"$base/v1\"}"
got=$("$dev" llm --lang ro local_openai "" salut 2>/dev/null)
want=$'text: Echo: \ntext: salut\ndone: stop 1/2'
[[ "$got" == "$want" ]] || { echo "answer: $got"; exit 1; }
grep -q '"model":"llama3.2:1b"' "$work/log" || { echo "the first chat model was not asked"; exit 1; }
got=$("$dev" llm-models local_openai 2>/dev/null)
want='[{"id":"llama3.2:1b","name":"llama3.2:1b","description":null,"source":"api"},{"id":"nomic-embed-text:latest","name":"nomic-embed-text:latest","description":null,"source":"api"},{"id":"qwen2.5:0.5b","name":"qwen2.5:0.5b","description":null,"source":"api"}]'
[[ "$got" == "$want" ]] || { echo "models: $got"; exit 1; }
got=$("$dev" llm-models --lang en deepseek 2>/dev/null) && { echo "deepseek without a key listed: $got"; exit 1; }
[[ "$got" == '{"code":"missing_key",'* ]] || { echo "deepseek without a key: $got"; exit 1; }
echo ok
