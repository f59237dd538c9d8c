#!/usr/bin/env bash
# corvane-dev provider-models on a memory vault: the catalogue answers for a
# provider without a key, a stage the provider lacks is empty, an unknown id
# is the error record with exit status 1.
set -euo pipefail
dev="$1"
export CORVANE_SECRET_STORE=memory
unset CORVANE_PROVIDER_BASES
check() {
  local want="$1"; shift
  local got
  got=$("$dev" provider-models "$@" 2>/dev/null) || true
  [[ "$got" == "$want" ]] || { echo "provider-models $*: $got"; exit 1; }
}
check '[{"id":"deepseek-flash","name":"deepseek-flash","description":"Fast; recommended for calls","source":"static"},{"id":"deepseek-v4-pro","name":"deepseek-v4-pro","description":"Most capable; higher latency","source":"static"}]' \
  --lang en deepseek llm
check '[{"id":"deepseek-flash","name":"deepseek-flash","description":"Rapid; recomandat pentru apeluri","source":"static"},{"id":"deepseek-v4-pro","name":"deepseek-v4-pro","description":"Cel mai capabil; latență mai mare","source":"static"}]' \
  --lang ro deepseek llm
check '[]' --lang en anthropic stt
check '{"code":"not_found","message":"The provider “Deepgram” doesn'"'"'t exist."}' --lang en Deepgram stt
if "$dev" provider-models --lang en Deepgram stt >/dev/null 2>&1; then echo "exit status 0 for an unknown id"; exit 1; fi
if "$dev" provider-models --lang en deepseek talk >/dev/null 2>&1; then echo "a bad stage was accepted"; exit 1; fi
echo ok
