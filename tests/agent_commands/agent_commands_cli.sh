#!/usr/bin/env bash
# The agent commands from a shell, each corvane-cmd run a process of its own
# on one data folder, secrets in a file vault: the exact answers.
set -euo pipefail
CMD=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data
export CORVANE_SECRET_STORE=file:$WORK/secrets
unset CORVANE_DATA_DIR
D=$WORK/d
fail() { echo "FAIL: $*" >&2; exit 1; }
# Runs a command; its output must be exactly the expected text (and the
# exit status 0, or 1 when the expected text is an error record).
expect() {
  local want=$1 name=$2 args=${3:-'{}'} out status=0
  out=$("$CMD" --data-dir "$D" "$name" "$args") || status=$?
  [[ $out == "$want" ]] || fail "$name $args: got $out, want $want"
  if [[ $want == '{"code":'* ]]; then
    [[ $status -eq 1 ]] || fail "$name $args: exit $status for an error"
  else
    [[ $status -eq 0 ]] || fail "$name $args: exit $status"
  fi
}
# A field of a command's JSON answer, with Debian's interpreter.
field() {
  /usr/bin/python3 -c '
import json, sys
v = json.loads(sys.stdin.read())
for k in sys.argv[1:]:
    v = v[int(k)] if isinstance(v, list) else v.get(k)
print("null" if v is None else v)' "$@"
}
input() {  # input NAME [EXTRA-JSON-MEMBERS]
  echo '{"input":{"name":"'"$1"'","stt":{"kind":"cloud","provider":"deepgram","model":"nova-3"},'\
'"llm":{"kind":"cloud","provider":"openai","model":"'"${LLM_MODEL:-gpt-4o-mini}"'"},'\
'"tts":{"kind":"cloud","provider":"elevenlabs","model":"eleven_flash_v2_5","voice":"v1"}'"${2:+,$2}"'}}'
}

"$CMD" --data-dir "$D" settings_update '{"patch":{"language":"en"}}' >/dev/null
expect '[]' agent_list '{}'
expect '{"code":"not_found","message":"The agent doesn'"'"'t exist."}' agent_get '{"id":"nope"}'

expect '{"code":"invalid_input","message":"Choose the provider and model for the LLM step."}' \
  agent_create "$(LLM_MODEL='   ' input Ana)"
expect '{"code":"invalid_input","message":"The tool name “Lookup” can only contain lowercase letters, digits and “_”."}' \
  agent_create "$(input Ana '"tools":[{"id":"t1","kind":"http","name":"Lookup","description":"","enabled":true,"method":"GET","url":"https://x.example"}]')"
expect '{"code":"invalid_input","message":"The transfer number must be in international format (e.g. +40210000000)."}' \
  agent_create "$(input Ana '"advanced":{"transfer_enabled":true,"transfer_number":"0721000000"}')"
out=$("$CMD" --data-dir "$D" agent_create "$(input Ana '"advanced":{"transfer_enabled":true,"transfer_number":"0040 21 000 0000"}')")
[[ $(field advanced transfer_number <<<"$out") == "+40210000000" ]] || fail "transfer number: $out"
n=$("$CMD" --data-dir "$D" agent_list | /usr/bin/python3 -c 'import json, sys; print(len(json.load(sys.stdin)))')
[[ $n == 1 ]] || fail "refused agents were stored: $n agents"

# Names trimmed; copies named in Romanian, each paused.
out=$("$CMD" --data-dir "$D" agent_create "$(input '  Front desk  ')")
FD=$(field id <<<"$out")
[[ $(field name <<<"$out") == "Front desk" ]] || fail "name not trimmed: $out"
"$CMD" --data-dir "$D" settings_update '{"patch":{"language":"ro"}}' >/dev/null
c1=$("$CMD" --data-dir "$D" agent_duplicate '{"id":"'"$FD"'"}')
c2=$("$CMD" --data-dir "$D" agent_duplicate '{"id":"'"$FD"'"}')
c3=$("$CMD" --data-dir "$D" agent_duplicate '{"id":"'"$(field id <<<"$c1")"'"}')
[[ $(field name <<<"$c1") == "Front desk (copie)" ]] || fail "first copy: $c1"
[[ $(field name <<<"$c2") == "Front desk (copie 2)" ]] || fail "second copy: $c2"
[[ $(field name <<<"$c3") == "Front desk (copie) (copie)" ]] || fail "copy of a copy: $c3"
for c in "$c1" "$c2" "$c3"; do [[ $(field status <<<"$c") == paused ]] || fail "copy not paused: $c"; done
"$CMD" --data-dir "$D" settings_update '{"patch":{"language":"en"}}' >/dev/null

# The webhook authorisation value: only its masked form comes back.
expect '"••••3456"' agent_webhook_auth_set '{"agent_id":"'"$FD"'","value":"  Bearer abc123456  "}'
expect '"••••3456"' agent_webhook_auth_get '{"agent_id":"'"$FD"'"}'
[[ $("$CMD" --data-dir "$D" agent_get '{"id":"'"$FD"'"}' | field webhooks auth_header_ref) == "agent:$FD:webhook_auth" ]] \
  || fail "reference not set"
copy=$("$CMD" --data-dir "$D" agent_duplicate '{"id":"'"$FD"'"}')
CP=$(field id <<<"$copy")
expect '"••••3456"' agent_webhook_auth_get '{"agent_id":"'"$CP"'"}'
[[ $(field webhooks auth_header_ref <<<"$copy") == "agent:$CP:webhook_auth" ]] || fail "copy reference: $copy"
grep -rq 'Bearer abc123456' "$D"/corvane.sqlite* && fail "the value reached the database"
expect '{"code":"invalid_input","message":"The secret value is empty."}' \
  agent_webhook_auth_set '{"agent_id":"'"$FD"'","value":"   "}'
expect 'null' agent_webhook_auth_delete '{"agent_id":"'"$FD"'"}'
expect 'null' agent_webhook_auth_get '{"agent_id":"'"$FD"'"}'
[[ $("$CMD" --data-dir "$D" agent_get '{"id":"'"$FD"'"}' | field webhooks auth_header_ref) == "null" ]] \
  || fail "reference not removed"
expect '"••••3456"' agent_webhook_auth_get '{"agent_id":"'"$CP"'"}'
expect '{"code":"not_found","message":"The agent doesn'"'"'t exist."}' agent_webhook_auth_get '{"agent_id":"nope"}'

# A test call of an unsaved agent passes the same check.
draft=$(LLM_MODEL=' ' input Ana | /usr/bin/python3 -c '
import json, sys
print(json.dumps({"request": {"draft": json.load(sys.stdin)["input"]}}))')
expect '{"code":"invalid_input","message":"Choose the provider and model for the LLM step."}' test_chat_start "$draft"
echo ok
