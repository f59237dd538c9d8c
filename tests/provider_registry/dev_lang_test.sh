#!/usr/bin/env bash
# The --lang option of the corvane-dev verbs: an unknown language is a usage
# error (exit status 2, the verb's usage line naming the four codes) in every
# verb that takes it; a code and the language byte both choose the language.
set -euo pipefail
dev="$1"
export CORVANE_SECRET_STORE=memory
unset CORVANE_PROVIDER_BASES
fail() { echo "FAIL: $*"; exit 1; }

refused() {  # verb args...
  local status=0 err
  err=$("$dev" "$@" 2>&1 >/dev/null </dev/null) || status=$?
  [[ $status == 2 ]] || fail "$*: exit status $status, want 2"
  [[ "$err" == "usage: corvane-dev $1 [--lang ro|en|it|es] "* ]] || fail "$*: $err"
}
refused llm --lang xx local_openai m salut
refused llm --backup local_openai/m2 --lang xx local_openai m salut
refused llm-models --lang xx deepseek
refused provider-models --lang xx deepseek llm
refused speak --lang xx openai '{}' salut out.wav
refused transcribe --lang xx openai '{}' in.wav
refused sip-accounts --lang xx validate generic Office
refused sip-test --lang xx --password pw
refused sip-test --password pw --lang RO
refused http-tool --lang 4 '{}'
refused http-tool --lang '' '{}'

# The same answer for the code and the byte; another language another answer.
en=$("$dev" provider-models --lang en deepseek llm)
[[ "$("$dev" provider-models --lang 1 deepseek llm)" == "$en" ]] || fail "--lang 1 is not English"
[[ "$("$dev" provider-models --lang ro deepseek llm)" != "$en" ]] || fail "--lang ro answered in English"
echo ok
