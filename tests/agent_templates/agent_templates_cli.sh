#!/usr/bin/env bash
# The template and blank-agent commands from a shell on a machine where
# nothing is ready (no keys, no local models, ChatGPT signed out), each
# corvane-cmd run a process of its own on one data folder.
set -euo pipefail
. "$(dirname "$0")/../common/waits.sh"
CMD=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data
export CORVANE_SECRET_STORE=file:$WORK/secrets
unset CORVANE_DATA_DIR CORVANE_PROVIDER_BASES
D=$WORK/d
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$CMD" --data-dir "$D" "$@"; }
lang() { run settings_update '{"patch":{"language":"'"$1"'"}}' >/dev/null; }
# A field of a JSON answer (keys and list indexes), with Debian's interpreter.
field() {
  /usr/bin/python3 -c '
import json, sys
v = json.loads(sys.stdin.read())
for k in sys.argv[1:]:
    v = v[int(k)] if isinstance(v, list) else v.get(k)
print(json.dumps(v, ensure_ascii=False) if not isinstance(v, str) else v)' "$@"
}

lang es
want='[{"id":"receptionist","name":"Recepcionista","description":"Atiende llamadas, toma mensajes, transfiere"},{"id":"appointments","name":"Citas","description":"Calendario, confirmaciones, cambios de cita"},{"id":"support","name":"Atención al cliente","description":"Responde a partir de tus documentos"},{"id":"orders","name":"Pedidos","description":"Toma pedidos y los envía por webhook"}]'
out=$(run agent_templates '{}')
[[ $out == "$want" ]] || fail "agent_templates: $out"

lang it
b=$(run agent_blank '{}')
check() { local got; got=$(field "${@:2}" <<<"$b"); [[ $got == "$1" ]] || fail "agent_blank ${*:2}: got $got, want $1"; }
check "Nuovo agente" name
check "it-IT" language
check "Buongiorno! Come posso aiutarla?" first_message
check "Grazie per la chiamata. Buona giornata!" advanced goodbye_message
check '["Un momento…", "Subito…", "Sì, un attimo…"]' advanced conversation filler_phrases
check false advanced place_lookup
check generated advanced opening
check local stt kind; check local_whisper stt provider; check whisper-large-v3-turbo stt model
# No Italian Piper voice in the catalogue: a Kokoro voice that speaks Italian.
check local tts kind; check local_kokoro tts provider; check kokoro-82m-v1 tts model
[[ $(field tts voice <<<"$b") == i* ]] || fail "agent_blank tts voice: $(field tts voice <<<"$b"), want an Italian Kokoro voice"
check cloud llm kind; check openai llm provider
[[ $(run agent_list '{}') == '[]' ]] || fail "agent_blank stored an agent"

lang ro
for want in "Recepționist" "Recepționist 2" "Recepționist 3"; do
  a=$(run agent_create_from_template '{"template":"receptionist"}')
  [[ $(field name <<<"$a") == "$want" ]] || fail "receptionist name: $(field name <<<"$a"), want $want"
  [[ $(field color <<<"$a") == blue ]] || fail "receptionist colour"
  prompt=$(field prompt <<<"$a")
  [[ $(printf '%s' "$prompt" | grep -c '') == 20 ]] || fail "receptionist prompt lines"
  [[ $(printf '%s' "$prompt" | grep '^# ') == $'# Ce faci\n# Despre firmă\n# Reguli' ]] || fail "receptionist titles"
done
o=$(run agent_create_from_template '{"template":"orders"}')
[[ $(field webhooks fields cost <<<"$o") == false ]] || fail "orders cost: $o"
[[ $(field prompt <<<"$o" | tail -n 1) == "[lista produselor, cu prețuri]" ]] || fail "orders last line"
out=$(run agent_create_from_template '{"template":"sales"}') && fail "unknown template accepted: $out"

# A call whose language model can't be built explains the stage and the way
# out in place of the provider's message, keeping the error's code.
run provider_set_key '{"id":"openai","key":"sk-test-0000000000000000"}' >/dev/null
draft='{"request":{"draft":{"name":"T","stt":{"kind":"local","provider":"local_whisper","model":"whisper-large-v3-turbo"},"llm":{"kind":"cloud","provider":"groq","model":"llama-3.3-70b-versatile"},"tts":{"kind":"local","provider":"local_piper","model":"piper-ro_RO-mihai-medium"}}}}'
want='{"code":"missing_key","message":"„Gândește”: Groq nu are o cheie API salvată. Apasă „Folosește OpenAI” pe cardul „Gândește” din editorul agentului sau adaugă cheia Groq în Furnizori cloud."}'
out=$(run test_chat_start "$draft") && fail "test_chat_start without a Groq key started: $out"
[[ $out == "$want" ]] || fail "test_chat_start: $out"

# Prompt translation: refused before any request, then through the agent's
# own model (the Responses fake echoes the user message).
lang en
stages='"stt":{"kind":"local","provider":"local_whisper","model":"whisper-large-v3-turbo"},"tts":{"kind":"local","provider":"local_piper","model":"piper-ro_RO-mihai-medium"}'
translate() {  # translate PROMPT-JSON LLM-PROVIDER LLM-MODEL
  run agent_translate_prompt '{"agent":{"name":"T","language":"ro-RO","prompt":'"$1"',"llm":{"kind":"cloud","provider":"'"$2"'","model":"'"$3"'"},'"$stages"'},"language":"en-US"}'
}
out=$(translate '"  \n \n"' openai gpt-4o-mini) || true
[[ $out == '{"code":"invalid_input","message":"The agent'"'"'s main instructions are empty: there is nothing to translate."}' ]] || fail "empty prompt: $out"
out=$(translate '"Salut"' groq llama-3.3-70b-versatile) || true
[[ $out == '{"code":"provider","message":"The agent'"'"'s language model can'"'"'t be used right now: Groq has no saved API key."}' ]] || fail "groq: $out"
/usr/bin/python3 "$(dirname "$0")/../peers/fakeprov.py" --record "$WORK/log" openai_responses >"$WORK/out" 2>"$WORK/err" &
FAKE=$!
trap 'kill $FAKE 2>/dev/null; rm -rf "$WORK"' EXIT
within 20 grep -q READY "$WORK/out" 2>/dev/null || true
base=$(sed -n 's/^READY //p' "$WORK/out")
[[ -n $base ]] || fail "fakeprov did not start"
export CORVANE_PROVIDER_BASES='{"openai":"'"$base"'/v1"}'
out=$(translate '"  Ești un asistent.\nRăspunzi scurt.  \n"' openai gpt-4o-mini)
[[ $out == '"Ești un asistent.\nRăspunzi scurt."' ]] || fail "translation: $out"
/usr/bin/python3 - "$WORK/log" <<'PY' || fail "translation request"
import json, sys
posts = [json.loads(l) for l in open(sys.argv[1]) if '"method":"POST"' in l]
assert len(posts) == 1, len(posts)
b = posts[0]["json"]
assert b["instructions"].startswith("You translate the instructions of a phone voice agent from Romanian into English."), b["instructions"]
assert b["input"] == [{"type": "message", "role": "user", "content": "Ești un asistent.\nRăspunzi scurt."}], b["input"]
assert b["max_output_tokens"] == 8000 and not b.get("tools"), b
PY

# Language status: one entry per profile, the problems of its speech stages.
agent='"name":"T",'"$stages"',"llm":{"kind":"cloud","provider":"openai","model":"gpt-4o-mini"}'
[[ $(run agent_language_status '{"agent":{'"$agent"'}}') == '[]' ]] || fail "status without profiles"
profile=$(run agent_language_profile '{"agent":{'"$agent"'},"language":"en-US"}')
[[ $(field first_message <<<"$profile") == "Hello! How can I help you?" ]] || fail "profile: $profile"
out=$(run agent_language_status '{"agent":{'"$agent"',"languages":['"$profile"']}}')
[[ $(field 0 language <<<"$out") == en-US && $(field 0 stt_problem <<<"$out") != null ]] || fail "status: $out"
echo ok
