#!/usr/bin/env bash
# The ChatGPT subscription as a person runs it: corvane-dev and corvane-cmd
# on a vault in a file store holding a registration with plan use on and an
# expired token set, against one fake server speaking the authorization
# service and the subscription API (a fresh one per case), language en.
# A question through `corvane-dev llm` (refresh, model list, the request),
# the refusals it sends again and the ones it reports, the model list, the
# provider test with the account's e-mail, sign-out with its revocation
# retries, and the answers of a signed-out, a not enabled and a refused
# account. No token reaches an output or a log.
#   programs_test.sh CORVANE_CMD CORVANE_DEV TESTS_DIR
set -euo pipefail
cmd="$1"
dev="$2"
tests="$3"
# shellcheck source=../common/carrier_cmd.sh
source "$tests/common/carrier_cmd.sh"
export TZ=UTC
STORE="file:$dir/vault"

REGISTRATION='{"client_id":"app_1","sub":"user-1","email":"ana@example.com","plan":"plus","plan_usage":true,"reconnect":null}'
EXPIRED='{"access_token":"at-old","refresh_token":"rt-old","expires_at":1000,"scopes":["chatgpt.tokens.use.direct"],"issued_at":0,"earliest_refresh_at":null}'

# fresh NAME SETTINGS [REGISTRATION]: a new fake with the "chatgpt" and
# "chatgpt_auth" settings given, and the vault laid anew; sets BASE and LOG.
fresh() {
  printf '{"routes": [], "settings": %s}' "$2" >"$dir/$1.script"
  LOG="$dir/$1.log"
  start_peer "$1" "$tests/peers/fakeprov.py" --record "$LOG" --script "$dir/$1.script" chatgpt_auth chatgpt
  export CORVANE_PROVIDER_BASES="{\"chatgpt_auth\":\"$BASE\",\"chatgpt\":\"$BASE\"}"
  rm -rf "$dir/vault" "$D"
  vault set chatgpt:registration "${3:-$REGISTRATION}"
  vault set provider:chatgpt "$EXPIRED"
}
vault() { "$dev" vault --store "$STORE" "$@" >/dev/null; }
# Every output is kept, to look for the tokens at the end.
llm() { local o; o=$("$dev" llm --lang en chatgpt "$1" "$2" 2>>"$dir/dev.err" || true); printf '%s\n' "$o" >>"$dir/outputs.txt"; printf '%s' "$o"; }
out() { local o; o=$(run "$@"); printf '%s\n' "$o" >>"$dir/outputs.txt"; printf '%s' "$o"; }
# The requests of the record as "METHOD PATH" lines, or one member of each.
paths() { requests | jq -r '"\(.method) \(.path)"'; }

fresh first '{}'
got=$(llm "" salut)
expect "the answer's last line" "$(printf '%s\n' "$got" | tail -n 1)" "done: stop 11/6"
matches "the answer's text" "$got" "text: sa"
expect "refresh, model list, question" "$(paths)" "POST /api/accounts/oauth/token
GET /models
POST /responses"
expect "the refresh form in order" "$(requests | jq -r 'select(.path == "/api/accounts/oauth/token") | .body')" \
  "grant_type=refresh_token&client_id=app_1&refresh_token=rt-old&resource=https%3A%2F%2Fchatgpt.com%2Fbackend-api%2Fcodex"
expect "the question's headers" \
  "$(requests | jq -r 'select(.path == "/responses") | "\(.headers.authorization) \(.headers.accept)"')" \
  "Bearer at-r1 text/event-stream"
expect "the question's body" "$(requests | jq -r 'select(.path == "/responses") | .body')" \
  '{"include":["reasoning.encrypted_content"],"input":[{"content":"salut","role":"user","type":"message"}],"model":"gpt-6-terra","reasoning":{"effort":"low"},"store":false,"stream":true}'

fresh effort '{"chatgpt": {"answers": [{"status": 400, "json": {"error": {"message": "Unsupported parameter: reasoning.effort", "code": "unsupported_parameter", "param": "reasoning.effort"}}}]}}'
got=$(llm "" salut)
expect "a refused effort: the answer" "$(printf '%s\n' "$got" | tail -n 1)" "done: stop 11/6"
expect "a refused effort: sent again without it" \
  "$(requests | jq -c 'select(.path == "/responses") | [.json.reasoning, .json.include]')" \
  '[{"effort":"low"},["reasoning.encrypted_content"]]
[null,null]'

fresh invalid_user '{"chatgpt": {"answers": [{"status": 401, "headers": {"x-request-id": "req-42"}, "json": {"error": {"message": "no", "code": "subscription_sharing_invalid_user"}}}]}}'
expect "an invalid user" "$(llm "" salut)" \
  "error: [unauthorized] OpenAI couldn't validate the connected ChatGPT account. Reconnect with ChatGPT in Cloud providers. (request req-42)"
expect "an invalid user is not sent again" "$(paths | grep -c 'POST /responses')" "1"

fresh twice '{"chatgpt": {"answers": [{"status": 401, "json": {"detail": "Unauthorized"}}, {"status": 401, "json": {"detail": "Unauthorized"}}]}}'
expect "401 twice" "$(llm "" salut)" \
  "error: [unauthorized] OpenAI didn't accept the ChatGPT session (401). Reconnect with ChatGPT in Cloud providers. Details: Unauthorized"
expect "401 twice: one refresh after the first" "$(paths | grep -c 'oauth/token')" "2"

fresh limit '{"chatgpt": {"answers": [{"status": 429, "headers": {"retry-after": "120"}, "json": {"error": {"message": "limit", "code": "subscription_sharing_usage_limit_exceeded"}}}]}}'
matches "the usage limit with its local time" "$(llm "" salut)" \
  "^error: \[provider\] You've reached the ChatGPT plan usage limit \(the plan's or the one set for Corvane\)\. The limit resets at [0-2][0-9]:[0-5][0-9]\. See and manage usage in ChatGPT → Settings → Usage \(chatgpt\.com/settings/usage\)\. If the agent has “Local fallback”, it continues on the local LLM\.$"

fresh listing '{}'
expect "the visible models" "$("$dev" llm-models --lang en chatgpt 2>>"$dir/dev.err")" \
  '[{"id":"gpt-6-terra","name":"GPT-6 Terra","description":"reasoning: low","source":"api"},{"id":"gpt-6-luna-mini","name":"GPT-6 Luna mini","description":"reasoning: none","source":"api"}]'

# corvane-cmd on a data folder: the vault's index lives in its database.
fresh cmd '{"chatgpt_auth": {"revoke_statuses": [503, 503, 200]}}'
run chatgpt_status '{}' >/dev/null  # lays out the data folder
setting language '"en"'
"$dev" vault --store "$STORE" --data-dir "$D" set chatgpt:registration "$REGISTRATION" >/dev/null
"$dev" vault --store "$STORE" --data-dir "$D" set provider:chatgpt "$EXPIRED" >/dev/null
expect "the provider test" "$(out provider_test '{"id":"chatgpt"}' | jq -c '{detail, models_count}')" \
  '{"detail":"Connected as ana@example.com · 2 models available","models_count":2}'
expect "the language-model entry in corvane-cmd" \
  "$(out provider_models '{"id":"chatgpt","stage":"llm"}' | jq -r '[.[].id] | index("gpt-6-terra") != null')" "true"
for name in chatgpt:registration provider:chatgpt; do
  masked=$("$dev" vault --store "$STORE" --data-dir "$D" known "$name" || echo "exit $?")
  printf '%s\n' "$masked" >>"$dir/outputs.txt"
  matches "the vault knows $name, masked" "$masked" "^[^ ]+$"
done
logout=$(out chatgpt_logout '{}')
expect "sign-out after 503, 503, 200" "$(printf '%s' "$logout" | jq -c '{state, email, plan, message}')" \
  '{"state":"signed_out","email":"ana@example.com","plan":"plus","message":null}'
expect "three revocation attempts" "$(paths | grep -c 'oauth/revoke')" "3"

fresh refused '{"chatgpt_auth": {"revoke_statuses": [400]}}'
run chatgpt_status '{}' >/dev/null
setting language '"en"'
"$dev" vault --store "$STORE" --data-dir "$D" set chatgpt:registration "$REGISTRATION" >/dev/null
"$dev" vault --store "$STORE" --data-dir "$D" set provider:chatgpt "$EXPIRED" >/dev/null
expect "a refused revocation" "$(out chatgpt_logout '{}' | jq -r .message)" \
  "You're disconnected locally, but OpenAI didn't confirm the revocation. You can also disconnect Corvane from ChatGPT → Settings."
expect "one revocation attempt" "$(paths | grep -c 'oauth/revoke')" "1"

fresh signed_out '{}'
"$dev" vault --store "$STORE" delete provider:chatgpt >/dev/null
expect "signed out" "$(llm "" salut)" \
  "error: [missing_key] You're not connected to ChatGPT. Connect in Cloud providers → ChatGPT."

fresh not_enabled '{}' '{"client_id":"app_1","email":"ana@example.com","plan_usage":false,"reconnect":null}'
expect "not enabled" "$(llm "" salut)" \
  "error: [missing_key] The ChatGPT account is connected, but without permission to use the plan. Turn it on in Cloud providers → ChatGPT."
expect "not enabled: no request" "$(requests | wc -l)" "0"

fresh refresh_refused '{"chatgpt_auth": {"refresh_status": 400, "refresh_json": {"error": "invalid_grant"}}}'
run chatgpt_status '{}' >/dev/null
setting language '"en"'
"$dev" vault --store "$STORE" --data-dir "$D" set chatgpt:registration "$REGISTRATION" >/dev/null
"$dev" vault --store "$STORE" --data-dir "$D" set provider:chatgpt "$EXPIRED" >/dev/null
expect "a refused refresh" "$(llm "" salut)" \
  "error: [unauthorized] The ChatGPT session expired or was revoked. Reconnect with ChatGPT in Cloud providers."
expect "the status after it" "$(out chatgpt_status '{}' | jq -c '{state, message}')" \
  '{"state":"reconnect_required","message":"The ChatGPT session expired or was revoked. Reconnect with ChatGPT in Cloud providers."}'

# The outputs, the programs' error output, and the last data folder (its
# log and its database); the vault is elsewhere.
for secret in at-old rt-old at-r1 rt-r1; do
  expect "no $secret in an output, a log or the database" \
    "$( (cat "$dir/outputs.txt" "$dir/dev.err" "$dir/cmd.err" 2>/dev/null; grep -ra -- "$secret" "$D" || true) | grep -ac -- "$secret" || true)" "0"
done

if [[ $fail -ne 0 ]]; then exit 1; fi
echo "programs_test: all checks passed"
