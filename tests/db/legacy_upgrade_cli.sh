#!/usr/bin/env bash
# A schema-21 file with a multilingual agent, opened by `corvane-dev db open`:
# the agent keeps its languages as profiles and the file reaches schema 38.
# An agent whose voice is a local engine keeps the languages that engine
# speaks when its model is installed in the models folder beside the file.
set -euo pipefail
tool="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
db="$dir/x.sqlite"

# schema21 FILE: a new file taken back to schema 21, as an older version left it.
schema21() {
  "$tool" db open "$1" >/dev/null 2>&1
  sqlite3 "$1" <<'SQL'
DROP TRIGGER call_search_names_insert;
DROP TRIGGER call_search_names_update;
DROP TRIGGER call_search_names_delete;
DROP TABLE carrier_call_sids;
DROP TRIGGER knowledge_changes_doc_insert;
DROP TRIGGER knowledge_changes_doc_update;
DROP TRIGGER knowledge_changes_doc_delete;
DROP TRIGGER knowledge_changes_folder_insert;
DROP TRIGGER knowledge_changes_folder_update;
DROP TRIGGER knowledge_changes_folder_delete;
DROP TRIGGER knowledge_changes_trim;
DROP TABLE knowledge_changes;
DROP TRIGGER call_search_trigrams_insert;
DROP TRIGGER call_search_trigrams_delete;
DROP TRIGGER call_search_trigrams_update;
DROP TABLE call_search_trigrams;
DROP TRIGGER call_odd_ids_insert;
DROP TRIGGER call_odd_ids_id;
DROP TRIGGER call_odd_ids_delete;
DROP TABLE call_odd_ids;
DROP TRIGGER call_counts_insert;
DROP TRIGGER call_counts_delete;
DROP TRIGGER call_counts_day_update;
DROP TRIGGER call_counts_caller_update;
DROP TABLE call_day_counts;
DROP TABLE caller_key_counts;
DROP TRIGGER calls_flags_caller_turn;
DROP TRIGGER calls_flags_tool_turn;
DROP TRIGGER calls_flags_stt_insert;
DROP TRIGGER calls_flags_stt_update;
DROP TRIGGER calls_flags_step_insert;
DROP TRIGGER calls_flags_step_update;
DROP TRIGGER call_search_turn_insert;
DROP TRIGGER call_search_turn_update;
DROP TRIGGER call_search_turn_delete;
DROP TRIGGER call_search_call_insert;
DROP TRIGGER call_search_call_agent;
DROP TRIGGER call_search_call_summary;
DROP TRIGGER call_search_call_numbers;
DROP TRIGGER call_search_call_delete;
DROP TRIGGER call_search_call_turns;
DROP TABLE call_search_refs;
DROP TABLE call_search_texts;
DROP INDEX calls_started_id;
CREATE INDEX calls_agent_id ON calls(agent_id);
CREATE INDEX calls_started_at ON calls(started_at DESC);
DROP INDEX after_call_steps_status;
DROP INDEX after_call_runs_agent_status;
DROP INDEX call_turns_tool;
DROP TABLE call_turns;
CREATE TABLE call_turns (
  call_id TEXT NOT NULL REFERENCES calls(id) ON DELETE CASCADE,
  idx INTEGER NOT NULL,
  role TEXT NOT NULL CHECK (role IN ('agent', 'caller', 'tool')),
  text TEXT NOT NULL,
  at_ms INTEGER NOT NULL,
  meta TEXT NOT NULL DEFAULT '{}',
  PRIMARY KEY (call_id, idx)
) WITHOUT ROWID;
DROP INDEX calls_agent_stats;
CREATE INDEX calls_agent_started ON calls(agent_id, started_at);
DROP INDEX idx_calls_outcome;
ALTER TABLE calls DROP COLUMN outcome;
ALTER TABLE calls DROP COLUMN outcome_reason;
ALTER TABLE calls DROP COLUMN used_tool;
ALTER TABLE calls DROP COLUMN no_conversation;
ALTER TABLE after_call_runs DROP COLUMN tool_list_id;
DROP TABLE after_call_tool_lists;
ALTER TABLE after_call_runs ADD COLUMN tools TEXT;
ALTER TABLE agents DROP COLUMN languages;
PRAGMA user_version = 21;
SQL
}

schema21 "$db"
sqlite3 "$db" <<'SQL'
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
expected=$'38\n3|en-US|en-US-AndrewNeural|it-IT-DiegoNeural|es-ES-AlvaroNeural|Hello! How can I help you?|0'
[[ "$out" == "$expected" ]] || { echo "got: $out"; exit 1; }

# local_kokoro agent: its profiles in a data folder with and without the
# Kokoro model's ready marker in models/.
local_agent() {  # local_agent DATA_FOLDER: the agent's languages after the upgrade, one a line
  schema21 "$1/corvane.sqlite"
  sqlite3 "$1/corvane.sqlite" <<'SQL'
INSERT INTO agents (id, name, language, stt, llm, tts, advanced, created_at, updated_at) VALUES
  ('a2', 'Ada', 'en-US', '{"kind":"cloud","provider":"deepgram","model":"nova-3"}',
   '{"kind":"cloud","provider":"openai","model":"gpt-4o-mini"}',
   '{"kind":"local","provider":"local_kokoro","model":"kokoro-82m-v1","voice":"af_heart"}',
   '{"multilingual":true}', 1, 1);
SQL
  "$tool" db open "$1/corvane.sqlite" >/dev/null 2>&1
  sqlite3 "$1/corvane.sqlite" "SELECT json_extract(p.value, '\$.language') || ' ' || json_extract(p.value, '\$.tts.provider') ||
    ' ' || json_extract(p.value, '\$.tts.voice') FROM agents, json_each(agents.languages) p"
}
mkdir -p "$dir/with/models/kokoro-82m-v1" "$dir/without"
cat >"$dir/with/models/kokoro-82m-v1/.ready.json" <<'JSON'
{
  "id": "kokoro-82m-v1",
  "kind": "tts",
  "engine": "kokoro",
  "name": "Kokoro",
  "size_bytes": 349886476,
  "imported": false,
  "language": null
}
JSON
: >"$dir/with/models/kokoro-82m-v1/model.onnx"
with=$(local_agent "$dir/with")
without=$(local_agent "$dir/without")
# Kokoro speaks Italian and Spanish (not Romanian); without the model the
# other languages have no voice and go.
[[ "$with" == $'it-IT local_kokoro if_sara\nes-ES local_kokoro ef_dora' ]] ||
  { echo "installed Kokoro, got: $with"; exit 1; }
[[ -z "$without" ]] || { echo "no Kokoro, got: $without"; exit 1; }
echo ok
