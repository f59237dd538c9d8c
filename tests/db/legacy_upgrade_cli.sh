#!/usr/bin/env bash
# A schema-21 file with a multilingual agent, opened by `corvane-dev db open`:
# the agent keeps its languages as profiles and the file reaches schema 28.
set -euo pipefail
tool="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
db="$dir/x.sqlite"

"$tool" db open "$db" >/dev/null 2>&1
sqlite3 "$db" <<'SQL'
DROP TRIGGER call_search_turn_insert;
DROP TRIGGER call_search_turn_update;
DROP TRIGGER call_search_turn_delete;
DROP TRIGGER call_search_call_insert;
DROP TRIGGER call_search_call_agent;
DROP TRIGGER call_search_call_summary;
DROP TRIGGER call_search_call_numbers;
DROP TRIGGER call_search_call_delete;
DROP TABLE call_search_refs;
DROP TABLE call_search_texts;
DROP INDEX calls_started_id;
CREATE INDEX calls_agent_id ON calls(agent_id);
CREATE INDEX calls_started_at ON calls(started_at DESC);
DROP INDEX after_call_steps_status;
DROP INDEX after_call_runs_agent_status;
DROP INDEX call_turns_tool;
DROP INDEX calls_agent_stats;
CREATE INDEX calls_agent_started ON calls(agent_id, started_at);
DROP INDEX idx_calls_outcome;
ALTER TABLE calls DROP COLUMN outcome;
ALTER TABLE calls DROP COLUMN outcome_reason;
ALTER TABLE agents DROP COLUMN languages;
PRAGMA user_version = 21;
INSERT INTO agents (id, name, language, stt, llm, tts, advanced, created_at, updated_at) VALUES
  ('a1', 'Ana', 'ro-RO', '{"kind":"cloud","provider":"deepgram","model":"nova-3"}',
   '{"kind":"cloud","provider":"openai","model":"gpt-4o-mini"}',
   '{"kind":"cloud","provider":"azure_speech","model":"neural","voice":"ro-RO-EmilNeural"}',
   '{"multilingual":true,"fallbacks":{"tts":{"kind":"cloud","provider":"openai","model":"gpt-4o-mini-tts","voice":"alloy"}}}',
   1, 1);
SQL
"$tool" db open "$db" >/dev/null 2>&1
out=$(sqlite3 "$db" "PRAGMA user_version; SELECT json_array_length(languages), json_extract(languages, '\$[0].language'),
  json_extract(languages, '\$[0].tts.voice'), json_extract(languages, '\$[1].tts.voice'),
  json_extract(languages, '\$[2].tts.voice'), json_extract(languages, '\$[0].first_message'),
  instr(advanced, 'multilingual') FROM agents")
expected=$'28\n3|en-US|en-US-AndrewNeural|it-IT-DiegoNeural|es-ES-AlvaroNeural|Hello! How can I help you?|0'
[[ "$out" == "$expected" ]] || { echo "got: $out"; exit 1; }
echo ok
