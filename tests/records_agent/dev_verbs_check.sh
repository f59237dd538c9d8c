#!/usr/bin/env bash
# The agent record verbs of corvane-dev, as a person uses them from a shell.
set -euo pipefail
dev=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
stage='{"kind":"cloud","provider":"p","model":"m"}'

out=$(printf '{"name":"A","stt":%s,"llm":%s,"tts":%s}' "$stage" "$stage" "$stage" | "$dev" record read-text AgentInput)
[[ $out == '{"name":"A","description":"","status":"active","color":"blue","first_message":"","prompt":"","language":"ro-RO","languages":[],"stt":{'* ]] \
  || fail "$out"
[[ $out == *'},"fallback_local":false,"fallbacks":{"stt":null,"llm":null,"tts":null},"tools":[],"webhooks":{'* ]] || fail "$out"
[[ $out == *'},"knowledge_doc_ids":[],"knowledge_access":[],"mcp_servers":[],"after_call":{"enabled":false,"llm":null,"instructions":"","mcp_servers":[],"run_on_tests":false}}' ]] \
  || fail "$out"

out=$(printf '["A"]' | "$dev" record read-text AgentInput || true)
[[ $out == "invalid length 8, expected struct AgentInput with 21 elements at line 1 column "* ]] || fail "$out"

out=$(printf '{}' | "$dev" record to-value AgentAdvanced)
[[ $out == '{"agent_can_hangup":true,'* && $out == *'"vad_sensitivity":0.6000000238418579'* ]] || fail "$out"
out=$(printf '{}' | "$dev" record read-text AgentAdvanced)
[[ $out == *'"vad_sensitivity":0.6,'* && $out == *'"tts_speed":1.0}' ]] || fail "$out"

out=$(printf '{"id":"1","kind":"http","name":"t","description":"","enabled":true,"method":"GET","url":"https://x","params":[{"name":"city","type":"string","description":"c","required":true,"enum_values":["A","B"]},{"name":"count","type":"integer","description":"n"}]}' \
  | "$dev" tool-schema)
[[ $out == '{"properties":{"city":{"description":"c","enum":["A","B"],"type":"string"},"count":{"description":"n","type":"integer"}},"required":["city"],"type":"object"}' ]] \
  || fail "$out"

out=$(printf '{"after_call":{"rules":[{"action":{"kind":"mcp","server_id":"s","tool":"a"}},{"action":{"kind":"mcp","server_id":"s","tool":"b"}}]}}' \
  | "$dev" advanced-column read)
[[ $out == *'"mcp_servers":[{"server_id":"s","enabled":true,"allowed_tools":["a","b"],'* ]] || fail "$out"
echo ok
