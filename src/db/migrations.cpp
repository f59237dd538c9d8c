#include "db/migrations.hpp"

#include <fmt/format.h>

#include <optional>
#include <set>

#include "db/call_counts.hpp"
#include "db/call_odd_ids.hpp"
#include "db/carrier_call_sids.hpp"
#include "db/call_search_trigrams.hpp"
#include "db/call_search_index.hpp"
#include "db/knowledge_changes.hpp"
#include "db/open.hpp"
#include "base/log.hpp"

namespace corvane::db {
namespace texts {
CORVANE_TEXT(kMigrationFailed, "db.migration_failed",
             "Migrarea {} a eșuat: {}", "Migration {} failed: {}",
             "La migrazione {} non è riuscita: {}", "La migración {} ha fallado: {}");
CORVANE_TEXT(kMigrationLeftViolations, "db.migration_left_violations",
             "Migrarea a lăsat {} referințe invalide.", "The migration left {} invalid references.",
             "La migrazione ha lasciato {} riferimenti non validi.",
             "La migración ha dejado {} referencias no válidas.");
}  // namespace texts

namespace {

// Tables that are rebuilt by later migrations are written once here, as a
// function of what changed between their versions. A rebuild creates the new
// table as `<name>_new`, copies the rows with an explicit column list, drops
// the old table and renames the new one (never the old one first, so the
// references of other tables keep pointing at the right name).

std::string agents_table(std::string_view name, std::string_view languages, bool with_mcp) {
  return fmt::format(R"(CREATE TABLE {} (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'paused')),
  color TEXT NOT NULL DEFAULT 'blue',
  first_message TEXT NOT NULL DEFAULT '',
  prompt TEXT NOT NULL DEFAULT '',
  language TEXT NOT NULL DEFAULT 'ro-RO' CHECK (language IN ({})),
  stt TEXT NOT NULL,
  llm TEXT NOT NULL,
  tts TEXT NOT NULL,
  fallback_local INTEGER NOT NULL DEFAULT 0,
  tools TEXT NOT NULL DEFAULT '[]',
  webhooks TEXT NOT NULL DEFAULT '{{}}',
  advanced TEXT NOT NULL DEFAULT '{{}}',
  privacy TEXT NOT NULL DEFAULT '{{}}',
  knowledge_doc_ids TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL{}
);
)",
                     name, languages, with_mcp ? ",\n  mcp_servers TEXT NOT NULL DEFAULT '[]'" : "");
}

// `keyed`: a turn names its call by the call's integer key (version 33 on).
std::string turns_table(std::string_view name, bool without_rowid, bool keyed = false) {
  return fmt::format(R"(
CREATE TABLE {} (
  {} NOT NULL REFERENCES calls({}) ON DELETE CASCADE,
  idx INTEGER NOT NULL,
  role TEXT NOT NULL CHECK (role IN ('agent', 'caller', 'tool')),
  text TEXT NOT NULL,
  at_ms INTEGER NOT NULL,
  meta TEXT NOT NULL DEFAULT '{{}}',
  PRIMARY KEY ({}, idx)
){};
)",
                     name, keyed ? "call_key INTEGER" : "call_id TEXT", keyed ? "key" : "id",
                     keyed ? "call_key" : "call_id", without_rowid ? " WITHOUT ROWID" : "");
}

// `keyed`: the table of version 29, whose rows have an integer key and carry
// every column that later versions added.
std::string calls_table(std::string_view name, std::string_view sources, bool with_trunk, bool keyed = false) {
  return fmt::format(R"(CREATE TABLE {} (
  id TEXT {},
  agent_id TEXT REFERENCES agents(id) ON DELETE SET NULL,
  agent_name TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL CHECK (source IN ({})),
  direction TEXT NOT NULL DEFAULT 'inbound' CHECK (direction IN ('inbound', 'outbound')),
  from_number TEXT,
  to_number TEXT,
  status TEXT NOT NULL CHECK (status IN ('live', 'resolved', 'transferred', 'error', 'hangup')),
  mode TEXT CHECK (mode IN ('hybrid', 'local', 'cloud')),
  engine TEXT,
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  duration_ms INTEGER,
  cost_usd REAL,
  recording_path TEXT,
  summary TEXT,
  extracted TEXT NOT NULL DEFAULT '[]',
  error TEXT,
  latency TEXT,
  webhook_status TEXT{}{}
);
)",
                     name, keyed ? "NOT NULL UNIQUE" : "PRIMARY KEY", sources, with_trunk ? ",\n  trunk TEXT" : "",
                     keyed ? ",\n  end_reason TEXT,\n  forwarded_from TEXT,\n  caller_key TEXT,\n  clock TEXT,\n  "
                             "outcome TEXT,\n  outcome_reason TEXT,\n  key INTEGER PRIMARY KEY"
                           : "");
}

constexpr const char* kCallsIndexes = R"(
CREATE INDEX calls_started_at ON calls(started_at DESC);
CREATE INDEX calls_agent_id ON calls(agent_id);
CREATE INDEX calls_status ON calls(status);
)";

constexpr const char* kCallsColumnsV1 =
    "id, agent_id, agent_name, source, direction, from_number, to_number, status, mode, engine, started_at, "
    "ended_at, duration_ms, cost_usd, recording_path, summary, extracted, error, latency, webhook_status";
constexpr const char* kCallsColumnsV28 =
    "id, agent_id, agent_name, source, direction, from_number, to_number, status, mode, engine, started_at, "
    "ended_at, duration_ms, cost_usd, recording_path, summary, extracted, error, latency, webhook_status, trunk, "
    "end_reason, forwarded_from, caller_key, clock, outcome, outcome_reason";

// `extra`: 0 = version 1, 1 = with route and SIP account, 2 = also the
// forwarding columns.
std::string numbers_table(std::string_view name, std::string_view providers, int extra) {
  std::string tail;
  if (extra >= 1)
    tail += ",\n  route TEXT NOT NULL DEFAULT 'stream' CHECK (route IN ('stream', 'sip')),"
            "\n  sip_account_id TEXT REFERENCES sip_accounts(id) ON DELETE CASCADE";
  if (extra >= 2)
    tail += ",\n  forward_rules TEXT NOT NULL DEFAULT '{}',"
            "\n  last_forwarded_from TEXT,"
            "\n  last_forwarded_at INTEGER";
  return fmt::format(R"(CREATE TABLE {} (
  id TEXT PRIMARY KEY,
  provider TEXT NOT NULL DEFAULT 'twilio' CHECK (provider IN ({})),
  sid TEXT NOT NULL UNIQUE,
  e164 TEXT NOT NULL,
  label TEXT NOT NULL DEFAULT '',
  agent_id TEXT REFERENCES agents(id) ON DELETE SET NULL,
  schedule TEXT NOT NULL DEFAULT '{{}}',
  fallback_number TEXT,
  status TEXT NOT NULL DEFAULT 'unassigned' CHECK (status IN ('active', 'unassigned', 'error')),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL{}
);
)",
                     name, providers, tail);
}

constexpr const char* kNumbersColumnsV1 =
    "id, provider, sid, e164, label, agent_id, schedule, fallback_number, status, created_at, updated_at";
constexpr const char* kNumbersColumnsV7 =
    "id, provider, sid, e164, label, agent_id, schedule, fallback_number, status, created_at, updated_at, "
    "route, sip_account_id, forward_rules, last_forwarded_from, last_forwarded_at";

std::string sip_accounts_table(std::string_view name, std::string_view kinds) {
  return fmt::format(R"(CREATE TABLE {} (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ({})),
  label TEXT NOT NULL DEFAULT '',
  enabled INTEGER NOT NULL DEFAULT 1,
  config TEXT NOT NULL DEFAULT '{{}}',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
)",
                     name, kinds);
}

constexpr const char* kSipAccountsColumns = "id, kind, label, enabled, config, created_at, updated_at";

std::string documents_table(std::string_view name, std::string_view statuses, bool with_knowledge) {
  return fmt::format(R"(CREATE TABLE {} (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('pdf', 'docx', 'txt', 'csv', 'md', 'url')),
  source TEXT NOT NULL,
  size_bytes INTEGER,
  chunk_count INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ({})),
  progress REAL NOT NULL DEFAULT 0,
  error TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL{}
);
)",
                     name, statuses,
                     with_knowledge ? R"(,
  folder_id TEXT REFERENCES knowledge_folders(id) ON DELETE SET NULL,
  description TEXT NOT NULL DEFAULT '',
  tags TEXT NOT NULL DEFAULT '[]',
  active INTEGER NOT NULL DEFAULT 1,
  pinned INTEGER NOT NULL DEFAULT 0,
  all_agents INTEGER NOT NULL DEFAULT 0,
  sort INTEGER NOT NULL DEFAULT 0,
  deleted_at INTEGER,
  modified_at INTEGER NOT NULL DEFAULT 0)"
                                    : "");
}

// The two triggers that keep calls.caller_key; home is the earliest number
// of the installation that is in E.164 form.
constexpr const char* kCallerKeyTriggers = R"(
CREATE TRIGGER calls_caller_key_insert AFTER INSERT ON calls
BEGIN
  UPDATE calls SET caller_key = caller_key(NEW.from_number, NEW.to_number, NEW.source,
    (SELECT e164 FROM numbers WHERE substr(e164, 1, 1) = '+' ORDER BY created_at LIMIT 1))
  WHERE id = NEW.id;
END;
CREATE TRIGGER calls_caller_key_update AFTER UPDATE OF from_number, to_number, source ON calls
BEGIN
  UPDATE calls SET caller_key = caller_key(NEW.from_number, NEW.to_number, NEW.source,
    (SELECT e164 FROM numbers WHERE substr(e164, 1, 1) = '+' ORDER BY created_at LIMIT 1))
  WHERE id = NEW.id;
END;
)";

// Migrations 16 and 17: one more carrier for SIP accounts and numbers. The
// caller-key triggers read `numbers`, and a table rename checks the whole
// schema, so they are dropped around the rebuild.
std::string carrier_rebuild(std::string_view kinds, std::string_view providers) {
  std::string sql = R"(
DROP TRIGGER calls_caller_key_insert;
DROP TRIGGER calls_caller_key_update;
)";
  sql += sip_accounts_table("sip_accounts_new", kinds);
  sql += fmt::format("INSERT INTO sip_accounts_new ({0}) SELECT {0} FROM sip_accounts;\n", kSipAccountsColumns);
  sql += "DROP TABLE sip_accounts;\nALTER TABLE sip_accounts_new RENAME TO sip_accounts;\n";
  sql += numbers_table("numbers_new", providers, 2);
  sql += fmt::format("INSERT INTO numbers_new ({0}) SELECT {0} FROM numbers;\n", kNumbersColumnsV7);
  sql += "DROP TABLE numbers;\nALTER TABLE numbers_new RENAME TO numbers;\n";
  sql += kCallerKeyTriggers;
  return sql;
}

std::string m0001_init() {
  std::string sql;
  sql += agents_table("agents", "'ro-RO', 'en-US', 'auto'", false);
  sql += calls_table("calls", "'twilio', 'test_voice', 'test_chat'", false);
  sql += kCallsIndexes;
  sql += turns_table("call_turns", false);
  sql += numbers_table("numbers", "'twilio'", 0);
  sql += documents_table("documents", "'pending', 'processing', 'indexed', 'error'", false);
  sql += R"(
CREATE TABLE chunks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  doc_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  idx INTEGER NOT NULL,
  page INTEGER,
  text TEXT NOT NULL,
  embedding BLOB NOT NULL,
  UNIQUE (doc_id, idx)
);
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)";
  return sql;
}

std::string m0002_sip() {
  std::string sql = sip_accounts_table("sip_accounts", "'twilio', 'generic'");
  sql += numbers_table("numbers_new", "'twilio', 'sip'", 1);
  sql += fmt::format("INSERT INTO numbers_new ({0}) SELECT {0} FROM numbers;\n", kNumbersColumnsV1);
  sql += "DROP TABLE numbers;\nALTER TABLE numbers_new RENAME TO numbers;\n";
  sql += calls_table("calls_new", "'twilio', 'sip', 'test_voice', 'test_chat'", true);
  sql += fmt::format("INSERT INTO calls_new ({0}) SELECT {0} FROM calls;\n", kCallsColumnsV1);
  sql += "DROP TABLE calls;\nALTER TABLE calls_new RENAME TO calls;\n";
  sql += kCallsIndexes;
  return sql;
}

constexpr const char* kM0003 = R"(
CREATE TABLE mcp_servers (
  id TEXT PRIMARY KEY,
  prefix TEXT NOT NULL UNIQUE,
  config TEXT NOT NULL DEFAULT '{}',
  tools TEXT NOT NULL DEFAULT '[]',
  tools_at INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
ALTER TABLE agents ADD COLUMN mcp_servers TEXT NOT NULL DEFAULT '[]';
)";

// An old default: barge-in during the greeting only after it started.
constexpr const char* kM0004 = R"(
UPDATE agents
SET advanced = json_set(advanced, '$.conversation.greeting_barge', 'always')
WHERE CASE WHEN json_valid(advanced)
           THEN json_extract(advanced, '$.conversation.greeting_barge') IS 'after_start'
           ELSE 0 END;
)";

constexpr const char* kM0005 = R"(
ALTER TABLE calls ADD COLUMN end_reason TEXT;
)";

// Knowledge folders, document details, per-agent access rules and versions.
// The access rules replace the agents' old document lists: each agent keeps
// exactly the existing documents it had.
constexpr const char* kM0006 = R"(
CREATE TABLE knowledge_folders (
  id TEXT PRIMARY KEY,
  parent_id TEXT REFERENCES knowledge_folders(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  tags TEXT NOT NULL DEFAULT '[]',
  active INTEGER NOT NULL DEFAULT 1,
  all_agents INTEGER NOT NULL DEFAULT 0,
  sort INTEGER NOT NULL DEFAULT 0,
  deleted_at INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX idx_knowledge_folders_parent ON knowledge_folders(parent_id);
ALTER TABLE documents ADD COLUMN folder_id TEXT REFERENCES knowledge_folders(id) ON DELETE SET NULL;
ALTER TABLE documents ADD COLUMN description TEXT NOT NULL DEFAULT '';
ALTER TABLE documents ADD COLUMN tags TEXT NOT NULL DEFAULT '[]';
ALTER TABLE documents ADD COLUMN active INTEGER NOT NULL DEFAULT 1;
ALTER TABLE documents ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0;
ALTER TABLE documents ADD COLUMN all_agents INTEGER NOT NULL DEFAULT 0;
ALTER TABLE documents ADD COLUMN sort INTEGER NOT NULL DEFAULT 0;
ALTER TABLE documents ADD COLUMN deleted_at INTEGER;
ALTER TABLE documents ADD COLUMN modified_at INTEGER NOT NULL DEFAULT 0;
UPDATE documents SET modified_at = updated_at;
CREATE INDEX idx_documents_folder ON documents(folder_id);
ALTER TABLE chunks ADD COLUMN heading TEXT;
CREATE TABLE knowledge_access (
  id TEXT PRIMARY KEY,
  agent_id TEXT NOT NULL REFERENCES agents(id) ON DELETE CASCADE,
  folder_id TEXT REFERENCES knowledge_folders(id) ON DELETE CASCADE,
  doc_id TEXT REFERENCES documents(id) ON DELETE CASCADE,
  allow INTEGER NOT NULL DEFAULT 1,
  CHECK ((folder_id IS NULL) <> (doc_id IS NULL))
);
CREATE INDEX idx_knowledge_access_agent ON knowledge_access(agent_id);
INSERT OR IGNORE INTO knowledge_access (id, agent_id, folder_id, doc_id, allow)
SELECT a.id || ':' || d.id, a.id, NULL, d.id, 1
FROM agents a,
     json_each(CASE WHEN json_valid(a.knowledge_doc_ids) THEN a.knowledge_doc_ids ELSE '[]' END) j
JOIN documents d ON d.id = j.value
WHERE j.type = 'text';
UPDATE agents SET knowledge_doc_ids = '[]';
CREATE TABLE doc_versions (
  id TEXT PRIMARY KEY,
  doc_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  content TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX idx_doc_versions_doc ON doc_versions(doc_id, created_at);
)";

constexpr const char* kM0007 = R"(
ALTER TABLE calls ADD COLUMN forwarded_from TEXT;
ALTER TABLE numbers ADD COLUMN forward_rules TEXT NOT NULL DEFAULT '{}';
ALTER TABLE numbers ADD COLUMN last_forwarded_from TEXT;
ALTER TABLE numbers ADD COLUMN last_forwarded_at INTEGER;
)";

constexpr const char* kDocumentsColumnsV6 =
    "id, name, kind, source, size_bytes, chunk_count, status, progress, error, created_at, updated_at, "
    "folder_id, description, tags, active, pinned, all_agents, sort, deleted_at, modified_at";

// Documents with nothing to index get their own status; the ones that had
// failed only for that reason are indexed again.
std::string m0008_doc_empty() {
  std::string sql = documents_table("documents_new", "'pending', 'processing', 'indexed', 'empty', 'error'", true);
  sql += fmt::format("INSERT INTO documents_new ({0}) SELECT {0} FROM documents;\n", kDocumentsColumnsV6);
  sql += R"(DROP TABLE documents;
ALTER TABLE documents_new RENAME TO documents;
CREATE INDEX idx_documents_folder ON documents(folder_id);
UPDATE documents SET status = 'pending', progress = 0, error = NULL, chunk_count = 0
WHERE status = 'error' AND error = 'Documentul nu conține text.';
)";
  return sql;
}

// The first after-call tables (one analysis per call, a queue of actions);
// replaced by the next migration.
constexpr const char* kM0009 = R"(
CREATE TABLE call_analysis (
  call_id TEXT PRIMARY KEY REFERENCES calls(id) ON DELETE CASCADE,
  status TEXT NOT NULL,
  agent TEXT,
  dry INTEGER NOT NULL DEFAULT 0,
  provider TEXT,
  model TEXT,
  decision TEXT,
  reason TEXT,
  error TEXT,
  started_at INTEGER,
  finished_at INTEGER,
  duration_ms INTEGER,
  cost_usd REAL,
  input_tokens INTEGER,
  output_tokens INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX idx_call_analysis_status ON call_analysis(status);
CREATE INDEX idx_call_analysis_decision ON call_analysis(decision);
CREATE TABLE call_actions (
  id TEXT PRIMARY KEY,
  call_id TEXT NOT NULL REFERENCES calls(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  label TEXT NOT NULL DEFAULT '',
  spec TEXT NOT NULL DEFAULT '{}',
  idem_key TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  next_at INTEGER,
  response TEXT,
  last_error TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  finished_at INTEGER
);
CREATE INDEX idx_call_actions_due ON call_actions(status, next_at);
CREATE INDEX idx_call_actions_call ON call_actions(call_id);
)";

// After-call runs and their tool steps replace the analysis and the action
// queue. Runs that never finished under the old code are marked interrupted;
// every action becomes a step of run 1.
constexpr const char* kM0010 = R"(
CREATE TABLE after_call_runs (
  call_id TEXT PRIMARY KEY REFERENCES calls(id) ON DELETE CASCADE,
  run INTEGER NOT NULL DEFAULT 1,
  status TEXT NOT NULL CHECK (status IN ('pending', 'running', 'done', 'error', 'interrupted', 'skipped')),
  agent TEXT,
  dry INTEGER NOT NULL DEFAULT 0,
  provider TEXT,
  model TEXT,
  answer TEXT,
  error TEXT,
  started_at INTEGER,
  finished_at INTEGER,
  duration_ms INTEGER,
  cost_usd REAL,
  input_tokens INTEGER,
  output_tokens INTEGER,
  updated_at INTEGER NOT NULL
);
CREATE INDEX idx_after_call_runs_status ON after_call_runs(status);
CREATE TABLE after_call_steps (
  call_id TEXT NOT NULL REFERENCES calls(id) ON DELETE CASCADE,
  run INTEGER NOT NULL,
  idx INTEGER NOT NULL,
  server_id TEXT,
  server_name TEXT NOT NULL DEFAULT '',
  tool TEXT NOT NULL,
  args TEXT NOT NULL DEFAULT '{}',
  status TEXT NOT NULL CHECK (status IN ('running', 'succeeded', 'failed', 'refused', 'unknown', 'dry')),
  result TEXT,
  started_at INTEGER NOT NULL,
  finished_at INTEGER,
  PRIMARY KEY (call_id, run, idx)
);
INSERT INTO after_call_runs (call_id, run, status, agent, dry, provider, model, answer, error,
                             started_at, finished_at, duration_ms, cost_usd, input_tokens, output_tokens, updated_at)
SELECT call_id, 1,
       CASE WHEN status IN ('pending', 'running') THEN 'interrupted' ELSE status END,
       agent, dry, provider, model,
       CASE WHEN decision IS NULL THEN NULL
            WHEN reason IS NULL OR reason = '' THEN decision
            ELSE decision || ' — ' || reason END,
       CASE WHEN status IN ('pending', 'running')
            THEN 'Rularea începută de versiunea anterioară nu s-a terminat: rulează din nou manual dacă e nevoie.'
            ELSE error END,
       started_at, finished_at, duration_ms, cost_usd, input_tokens, output_tokens, updated_at
FROM call_analysis;
INSERT INTO after_call_steps (call_id, run, idx, server_id, server_name, tool, args, status, result,
                              started_at, finished_at)
SELECT call_id, 1,
       row_number() OVER (PARTITION BY call_id ORDER BY created_at, id) - 1,
       json_extract(s, '$.server_id'),
       CASE kind WHEN 'mcp' THEN coalesce(json_extract(s, '$.server_name'), '')
                 WHEN 'webhook' THEN 'Webhook'
                 ELSE 'Notificare' END,
       CASE WHEN kind = 'mcp' THEN coalesce(json_extract(s, '$.tool'), label) ELSE label END,
       CASE kind WHEN 'mcp' THEN coalesce(s -> '$.args', '{}')
                 WHEN 'webhook' THEN coalesce(s -> '$.body', '{}')
                 ELSE json_object('title', json_extract(s, '$.title'), 'text', json_extract(s, '$.text')) END,
       CASE status WHEN 'succeeded' THEN 'succeeded'
                   WHEN 'failed' THEN 'failed'
                   WHEN 'running' THEN 'unknown'
                   ELSE 'failed' END,
       CASE WHEN status = 'succeeded' THEN response
            WHEN status = 'pending' THEN 'Nu a mai rulat (versiunea anterioară a funcției).'
            ELSE coalesce(last_error, response) END,
       created_at, finished_at
FROM (SELECT a.*, CASE WHEN json_valid(a.spec) THEN a.spec ELSE '{}' END AS s FROM call_actions a) a
WHERE EXISTS (SELECT 1 FROM after_call_runs r WHERE r.call_id = a.call_id);
DROP TABLE call_actions;
DROP TABLE call_analysis;
)";

// Runs are kept per call and run number instead of being overwritten. Steps
// left by an overwritten run get a run row of their own.
constexpr const char* kM0011 = R"(
CREATE TABLE after_call_runs_new (
  call_id TEXT NOT NULL REFERENCES calls(id) ON DELETE CASCADE,
  run INTEGER NOT NULL,
  agent_id TEXT,
  status TEXT NOT NULL CHECK (status IN ('pending', 'running', 'done', 'error', 'interrupted', 'skipped')),
  skip_reason TEXT,
  agent TEXT,
  dry INTEGER NOT NULL DEFAULT 0,
  provider TEXT,
  model TEXT,
  answer TEXT,
  error TEXT,
  instructions TEXT,
  tools TEXT,
  prompt_system TEXT,
  prompt_user TEXT,
  limit_hit TEXT,
  created_at INTEGER NOT NULL,
  started_at INTEGER,
  finished_at INTEGER,
  duration_ms INTEGER,
  cost_usd REAL,
  input_tokens INTEGER,
  output_tokens INTEGER,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (call_id, run)
);
INSERT INTO after_call_runs_new (call_id, run, agent_id, status, agent, dry, provider, model, answer, error,
                                 created_at, started_at, finished_at, duration_ms, cost_usd,
                                 input_tokens, output_tokens, updated_at)
SELECT r.call_id, r.run, (SELECT c.agent_id FROM calls c WHERE c.id = r.call_id), r.status, r.agent, r.dry,
       r.provider, r.model, r.answer, r.error,
       coalesce(r.started_at, r.finished_at, r.updated_at), r.started_at, r.finished_at, r.duration_ms,
       r.cost_usd, r.input_tokens, r.output_tokens, r.updated_at
FROM after_call_runs r;
INSERT INTO after_call_runs_new (call_id, run, agent_id, status, error, created_at, started_at, finished_at,
                                 updated_at)
SELECT s.call_id, s.run, c.agent_id, 'done',
       'Rulare dintr-o versiune anterioară: s-au păstrat doar instrumentele apelate.',
       min(s.started_at), min(s.started_at),
       max(coalesce(s.finished_at, s.started_at)), max(coalesce(s.finished_at, s.started_at))
FROM after_call_steps s
JOIN calls c ON c.id = s.call_id
WHERE NOT EXISTS (SELECT 1 FROM after_call_runs r WHERE r.call_id = s.call_id AND r.run = s.run)
GROUP BY s.call_id, s.run;
DROP TABLE after_call_runs;
ALTER TABLE after_call_runs_new RENAME TO after_call_runs;
CREATE INDEX idx_after_call_runs_status ON after_call_runs(status);
CREATE INDEX idx_after_call_runs_agent ON after_call_runs(agent_id, created_at DESC, call_id DESC, run DESC);
ALTER TABLE after_call_steps ADD COLUMN round INTEGER;
CREATE TABLE after_call_rounds (
  call_id TEXT NOT NULL REFERENCES calls(id) ON DELETE CASCADE,
  run INTEGER NOT NULL,
  idx INTEGER NOT NULL,
  started_at INTEGER NOT NULL,
  finished_at INTEGER,
  text TEXT NOT NULL DEFAULT '',
  reasoning TEXT,
  reasoning_hidden INTEGER NOT NULL DEFAULT 0,
  input_tokens INTEGER,
  output_tokens INTEGER,
  error TEXT,
  PRIMARY KEY (call_id, run, idx)
);
)";

constexpr const char* kM0012 = R"(
ALTER TABLE after_call_runs ADD COLUMN warnings TEXT;
)";

// The caller key is computed for the existing calls before the triggers
// exist; from then on the triggers keep it.
std::string m0013_caller_key() {
  std::string sql = R"(
ALTER TABLE calls ADD COLUMN caller_key TEXT;
UPDATE calls SET caller_key = caller_key(from_number, to_number, source,
  (SELECT e164 FROM numbers WHERE substr(e164, 1, 1) = '+' ORDER BY created_at LIMIT 1));
CREATE INDEX calls_caller_key ON calls(caller_key, started_at);
)";
  sql += kCallerKeyTriggers;
  return sql;
}

constexpr const char* kM0014 = R"(
ALTER TABLE after_call_runs ADD COLUMN manual INTEGER NOT NULL DEFAULT 0;
)";

constexpr const char* kM0015 = R"(
CREATE INDEX calls_agent_started ON calls(agent_id, started_at);
)";

constexpr const char* kM0018 = R"(
UPDATE settings SET value = 'false' WHERE key = 'mask_numbers';
)";

// One application time zone replaces the per-agent and per-number zones. A
// single zone other than the default becomes the setting; none, or several
// that disagree, leave the zone automatic.
constexpr const char* kM0019 = R"(
INSERT OR IGNORE INTO settings (key, value)
SELECT 'timezone', json_quote(min(z))
FROM (
  SELECT DISTINCT trim(z, ' ' || char(9, 10, 11, 12, 13)) AS z
  FROM (
    SELECT json_extract(advanced, '$.timezone') AS z FROM agents
    WHERE CASE WHEN json_valid(advanced) THEN 1 ELSE 0 END
    UNION ALL
    SELECT json_extract(schedule, '$.timezone') FROM numbers
    WHERE CASE WHEN json_valid(schedule) THEN 1 ELSE 0 END
  )
  WHERE z IS NOT NULL
)
WHERE z <> ''
HAVING count(*) = 1 AND min(z) <> 'Europe/Bucharest';
ALTER TABLE calls ADD COLUMN clock TEXT;
UPDATE agents SET advanced = json_remove(advanced, '$.timezone')
WHERE CASE WHEN json_valid(advanced) THEN json_type(advanced, '$.timezone') IS NOT NULL ELSE 0 END;
UPDATE numbers SET schedule = json_remove(schedule, '$.timezone')
WHERE CASE WHEN json_valid(schedule) THEN json_type(schedule, '$.timezone') IS NOT NULL ELSE 0 END;
)";

constexpr const char* kAgentsColumnsV3 =
    "id, name, description, status, color, first_message, prompt, language, stt, llm, tts, fallback_local, "
    "tools, webhooks, advanced, privacy, knowledge_doc_ids, created_at, updated_at, mcp_servers";

std::string m0020_agent_language_es() {
  std::string sql = agents_table("agents_new", "'ro-RO', 'en-US', 'it-IT', 'es-ES', 'auto'", true);
  sql += fmt::format("INSERT INTO agents_new ({0}) SELECT {0} FROM agents;\n", kAgentsColumnsV3);
  sql += "DROP TABLE agents;\nALTER TABLE agents_new RENAME TO agents;\n";
  return sql;
}

// Automatic language becomes Romanian with the multilingual switch.
constexpr const char* kM0021 = R"(
UPDATE agents
SET language = 'ro-RO',
    advanced = CASE WHEN json_valid(advanced) THEN json_set(advanced, '$.multilingual', json('true'))
                    ELSE '{"multilingual":true}' END
WHERE language = 'auto';
)";

// The multilingual switch becomes the list of the agent's other languages.
constexpr const char* kM0022 = R"(
ALTER TABLE agents ADD COLUMN languages TEXT NOT NULL DEFAULT '[]';
UPDATE agents SET languages = legacy_language_profiles(language, stt, tts, advanced)
WHERE CASE WHEN json_valid(advanced)
           THEN json_type(advanced, '$.multilingual') = 'true'
                OR (json_type(advanced, '$.multilingual') = 'integer' AND json_extract(advanced, '$.multilingual') = 1)
           ELSE 0 END;
UPDATE agents SET advanced = json_remove(advanced, '$.multilingual')
WHERE CASE WHEN json_valid(advanced) THEN json_type(advanced, '$.multilingual') IS NOT NULL ELSE 0 END;
)";

constexpr const char* kM0023 = R"(
ALTER TABLE calls ADD COLUMN outcome TEXT;
ALTER TABLE calls ADD COLUMN outcome_reason TEXT;
CREATE INDEX IF NOT EXISTS idx_calls_outcome ON calls(outcome);
)";

// The agent statistics count an agent's calls per period from one index
// (the calls themselves are read only for the few hang-ups that need their
// latency), and look for a call's tool turns among the tool turns alone.
constexpr const char* kM0024 = R"(
CREATE INDEX calls_agent_stats ON calls(agent_id, started_at, status, source, outcome, duration_ms, id);
DROP INDEX calls_agent_started;
CREATE INDEX call_turns_tool ON call_turns(call_id) WHERE role = 'tool';
)";

// The after-call history tests each of an agent's runs for failure (its
// status, then its steps' status, tool and server): both read from indexes
// alone instead of every run and step row.
constexpr const char* kM0025 = R"(
CREATE INDEX after_call_runs_agent_status ON after_call_runs(agent_id, status, call_id, run);
CREATE INDEX after_call_steps_status ON after_call_steps(call_id, run, status, tool, server_id, idx);
)";

// The list order (newest first, ties by id) read from one index, so that a
// page far down the list skips its predecessors without reading them; and
// the index of the text search.
std::string m0026_call_search_index() {
  return "CREATE INDEX calls_started_id ON calls(started_at DESC, id);\nDROP INDEX calls_started_at;\n" +
         call_search_index_schema(CallSearchForm::by_id);
}

// A deletion of whole calls takes them out of the search index in a few set
// statements; the per-row deletion triggers learn to stand aside meanwhile.
std::string m0027_call_search_bulk_delete() {
  return "DROP TRIGGER call_search_turn_delete;\nDROP TRIGGER call_search_call_delete;\n" +
         call_search_index_delete_triggers(CallSearchForm::by_id);
}

// The turns kept in the order of their key (call, place) alone: one tree
// instead of a table beside an index of the same key, so a call's turns are
// read, written and deleted together and take less room. The agent index
// goes: the statistics index begins with the agent and serves its lookups.
std::string m0028_turns_by_call() {
  return "DROP TRIGGER call_search_turn_insert;\nDROP TRIGGER call_search_turn_update;\n"
         "DROP TRIGGER call_search_turn_delete;\n" +
         turns_table("call_turns_new", true) +
         "INSERT INTO call_turns_new (call_id, idx, role, text, at_ms, meta) SELECT call_id, idx, role, text, at_ms, "
         "meta FROM call_turns ORDER BY call_id, idx;\n"
         "DROP TABLE call_turns;\nALTER TABLE call_turns_new RENAME TO call_turns;\n"
         "CREATE INDEX call_turns_tool ON call_turns(call_id) WHERE role = 'tool';\n"
         "DROP INDEX calls_agent_id;\n" +
         call_search_index_turn_triggers(CallSearchForm::by_id);
}

// Calls get an integer key, and the search index names them by it: a search
// that matches many calls gathers integers and reaches each call by its row
// instead of through the index of text ids, and a reference takes less room.
// The keys follow the start times; the references are carried over by id.
std::string m0029_call_keys() {
  std::string sql =
      "DROP TRIGGER call_search_turn_insert;\nDROP TRIGGER call_search_turn_update;\n"
      "DROP TRIGGER call_search_turn_delete;\n";
  sql += calls_table("calls_new", "'twilio', 'sip', 'test_voice', 'test_chat'", true, true);
  sql += fmt::format("INSERT INTO calls_new ({0}) SELECT {0} FROM calls ORDER BY started_at, id;\n", kCallsColumnsV28);
  sql += R"(CREATE TABLE call_search_refs_new (
  text_id INTEGER NOT NULL,
  call_key INTEGER NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (text_id, call_key)
) WITHOUT ROWID;
INSERT INTO call_search_refs_new (text_id, call_key, n)
  SELECT r.text_id, c.key, r.n FROM call_search_refs r JOIN calls_new c ON c.id = r.call_id ORDER BY 1, 2;
DROP TABLE call_search_refs;
DROP TABLE calls;
ALTER TABLE calls_new RENAME TO calls;
ALTER TABLE call_search_refs_new RENAME TO call_search_refs;
CREATE INDEX calls_status ON calls(status);
CREATE INDEX calls_caller_key ON calls(caller_key, started_at);
CREATE INDEX idx_calls_outcome ON calls(outcome);
CREATE INDEX calls_agent_stats ON calls(agent_id, started_at, status, source, outcome, duration_ms, id);
CREATE INDEX calls_started_id ON calls(started_at DESC, id);
)";
  sql += kCallerKeyTriggers;
  return sql + call_search_index_triggers(CallSearchForm::by_key);
}

// Two flags on each call that the agent statistics count, so that counting
// reads the statistics index alone instead of every call's turns and steps.
// `no_conversation`: no caller turn and no speech-to-text time yet;
// `used_tool`: a successful tool call other than the three built-in call
// tools, or a successful after-call step. Triggers keep them as the rows
// come (the engine, an import, the seed alike); both only ever move one way,
// and the only turns ever changed or removed apart from a whole call are
// caller-memory turns, which count for neither.
constexpr const char* kM0030Head = R"(
ALTER TABLE calls ADD COLUMN used_tool INTEGER NOT NULL DEFAULT 0;
ALTER TABLE calls ADD COLUMN no_conversation INTEGER NOT NULL DEFAULT 1;
UPDATE calls SET used_tool = 1
WHERE EXISTS (SELECT 1 FROM call_turns t WHERE t.call_id = calls.id AND t.role = 'tool' AND json_valid(t.meta)
              AND json_extract(t.meta, '$.tool_ok') = 1 AND COALESCE(json_extract(t.meta, '$.tool_name'), '')
              NOT IN ('inchide_apelul', 'transfera_apelul', 'memorie_apelant'))
   OR EXISTS (SELECT 1 FROM after_call_steps s WHERE s.call_id = calls.id AND s.status = 'succeeded');
UPDATE calls SET no_conversation = 0
WHERE EXISTS (SELECT 1 FROM call_turns t WHERE t.call_id = calls.id AND t.role = 'caller')
   OR (json_valid(latency) AND json_extract(latency, '$.stt_ms') IS NOT NULL);
DROP INDEX calls_agent_stats;
CREATE INDEX calls_agent_stats ON calls(agent_id, started_at, status, source, outcome, duration_ms, id, used_tool,
                                        no_conversation);
)";

// The flags' triggers on the turns; `call` finds the turn's call among the
// calls (by id up to version 32, by key after).
std::string turn_flag_triggers(std::string_view call) {
  return fmt::format(R"(CREATE TRIGGER calls_flags_caller_turn AFTER INSERT ON call_turns WHEN NEW.role = 'caller' BEGIN
  UPDATE calls SET no_conversation = 0 WHERE {0} AND no_conversation = 1;
END;
CREATE TRIGGER calls_flags_tool_turn AFTER INSERT ON call_turns
WHEN NEW.role = 'tool' AND json_valid(NEW.meta) AND json_extract(NEW.meta, '$.tool_ok') = 1
     AND COALESCE(json_extract(NEW.meta, '$.tool_name'), '') NOT IN ('inchide_apelul', 'transfera_apelul',
                                                                      'memorie_apelant') BEGIN
  UPDATE calls SET used_tool = 1 WHERE {0} AND used_tool = 0;
END;
)",
                     call);
}

constexpr const char* kM0030Tail = R"(
CREATE TRIGGER calls_flags_stt_insert AFTER INSERT ON calls
WHEN NEW.no_conversation = 1 AND json_valid(NEW.latency) AND json_extract(NEW.latency, '$.stt_ms') IS NOT NULL BEGIN
  UPDATE calls SET no_conversation = 0 WHERE key = NEW.key;
END;
CREATE TRIGGER calls_flags_stt_update AFTER UPDATE OF latency ON calls
WHEN NEW.no_conversation = 1 AND json_valid(NEW.latency) AND json_extract(NEW.latency, '$.stt_ms') IS NOT NULL BEGIN
  UPDATE calls SET no_conversation = 0 WHERE key = NEW.key;
END;
CREATE TRIGGER calls_flags_step_insert AFTER INSERT ON after_call_steps WHEN NEW.status = 'succeeded' BEGIN
  UPDATE calls SET used_tool = 1 WHERE id = NEW.call_id AND used_tool = 0;
END;
CREATE TRIGGER calls_flags_step_update AFTER UPDATE OF status ON after_call_steps WHEN NEW.status = 'succeeded' BEGIN
  UPDATE calls SET used_tool = 1 WHERE id = NEW.call_id AND used_tool = 0;
END;
)";

std::string m0030_call_stats_flags() {
  return kM0030Head + turn_flag_triggers("id = NEW.call_id") + kM0030Tail;
}

// The tools offered to an after-call run are the same list for most runs of
// an agent: each list is kept once and the runs name it by its number.
constexpr const char* kM0031 = R"(
CREATE TABLE after_call_tool_lists (
  id INTEGER PRIMARY KEY,
  tools TEXT NOT NULL UNIQUE
);
INSERT INTO after_call_tool_lists (tools)
  SELECT tools FROM after_call_runs WHERE tools IS NOT NULL GROUP BY tools ORDER BY MIN(rowid);
ALTER TABLE after_call_runs ADD COLUMN tool_list_id INTEGER REFERENCES after_call_tool_lists(id);
UPDATE after_call_runs SET tool_list_id = (SELECT l.id FROM after_call_tool_lists l WHERE l.tools = after_call_runs.tools)
WHERE tools IS NOT NULL;
ALTER TABLE after_call_runs DROP COLUMN tools;
)";

// The turns keyed by their call's integer key instead of its text id. Keys
// grow with the calls, so new turns go at the end of the tree and its pages
// stay full (random ids put each call's turns at a random place, leaving
// pages part empty), and a turn holds a small integer instead of the id. The
// rows are copied in key order, walking the calls; a turn whose call does
// not exist (possible only with foreign keys off) is not carried over.
std::string m0033_turns_by_call_key() {
  std::string sql =
      "DROP TRIGGER call_search_turn_insert;\nDROP TRIGGER call_search_turn_update;\n"
      "DROP TRIGGER call_search_turn_delete;\nDROP TRIGGER call_search_call_turns;\n"
      "DROP TRIGGER calls_flags_caller_turn;\nDROP TRIGGER calls_flags_tool_turn;\nDROP INDEX call_turns_tool;\n";
  sql += turns_table("call_turns_new", true, true);
  sql += "INSERT INTO call_turns_new (call_key, idx, role, text, at_ms, meta)\n"
         "  SELECT c.key, t.idx, t.role, t.text, t.at_ms, t.meta FROM calls c CROSS JOIN call_turns t ON t.call_id = c.id\n"
         "  ORDER BY c.key, t.idx;\n"
         "DROP TABLE call_turns;\nALTER TABLE call_turns_new RENAME TO call_turns;\n"
         "CREATE INDEX call_turns_tool ON call_turns(call_key) WHERE role = 'tool';\n";
  sql += turn_flag_triggers("key = NEW.call_key");
  return sql + call_search_index_turn_triggers(CallSearchForm::by_turn_key) +
         call_search_index_call_turns_trigger(CallSearchForm::by_turn_key);
}

}  // namespace

const std::vector<Migration>& migrations() {
  static const std::vector<Migration> list = {
      {"0001_init", m0001_init()},
      {"0002_sip", m0002_sip()},
      {"0003_mcp", kM0003},
      {"0004_greeting_barge_always", kM0004},
      {"0005_end_reason", kM0005},
      {"0006_knowledge_folders", kM0006},
      {"0007_forwarded_calls", kM0007},
      {"0008_doc_empty", m0008_doc_empty()},
      {"0009_after_call", kM0009},
      {"0010_after_call_agent", kM0010},
      {"0011_after_call_history", kM0011},
      {"0012_after_call_warnings", kM0012},
      {"0013_caller_key", m0013_caller_key()},
      {"0014_after_call_manual", kM0014},
      {"0015_calls_agent_started", kM0015},
      {"0016_telnyx", carrier_rebuild("'twilio', 'generic', 'telnyx'", "'twilio', 'sip', 'telnyx'")},
      {"0017_zadarma", carrier_rebuild("'twilio', 'generic', 'telnyx', 'zadarma'",
                                       "'twilio', 'sip', 'telnyx', 'zadarma'")},
      {"0018_show_numbers", kM0018},
      {"0019_app_timezone", kM0019},
      {"0020_agent_language_es", m0020_agent_language_es()},
      {"0021_agent_multilingual", kM0021},
      {"0022_agent_languages", kM0022},
      {"0023_call_outcome", kM0023},
      {"0024_call_stats_indexes", kM0024},
      {"0025_after_call_history_indexes", kM0025},
      {"0026_call_search_index", m0026_call_search_index()},
      {"0027_call_search_bulk_delete", m0027_call_search_bulk_delete()},
      {"0028_turns_by_call", m0028_turns_by_call()},
      {"0029_call_keys", m0029_call_keys()},
      {"0030_call_stats_flags", m0030_call_stats_flags()},
      {"0031_after_call_tool_lists", kM0031},
      // The call list's total and the number of caller groups read from
      // counts kept per agent, day and source and per caller key.
      // Tables and triggers without references: no key can break.
      {"0032_call_counts", call_counts_schema(), std::vector<std::string>{}},
      // The turns are copied only where their call is found by the join.
      {"0033_turns_by_call_key", m0033_turns_by_call_key(), std::vector<std::string>{}},
      // The calls whose ids a search with other characters than letters and
      // digits can match (a table without references).
      {"0034_call_odd_ids", call_odd_ids_schema(), std::vector<std::string>{}},
      // The trigrams of the search index's texts (a table without references).
      {"0035_call_search_trigrams", call_search_trigrams_schema(), std::vector<std::string>{}},
      // The log of changes to the knowledge tables that a kept tree answer
      // follows (a table without references).
      {"0036_knowledge_changes", knowledge_changes_schema(), std::vector<std::string>{}},
      // The carrier call ids already answered, so that no copy of a signed
      // voice webhook starts a second session (a table without references).
      {"0037_carrier_call_sids", carrier_call_sids_schema(), std::vector<std::string>{}},
      // The callers' names of the extracted fields join the search index,
      // found as the turns are (triggers and rows without references).
      {"0038_call_search_names", call_search_names_schema(), std::vector<std::string>{}},
  };
  return list;
}

Status migrate_with(Connection& conn, std::span<const Migration> list, int target) {
  CV_TRY(current, conn.query_int("PRAGMA user_version"));
  const int known = static_cast<int>(list.size());
  const int limit = std::min(target, known);
  if (current > known)
    log::warn("db", "db: baza de date are schema v{}, mai nouă decât v{} a acestui program; se deschide neschimbată",
              current, known);
  if (current >= limit) return {};

  CV_TRY(fk_on, conn.query_int("PRAGMA foreign_keys"));
  CV_CHECK(conn.execute_batch("PRAGMA foreign_keys = OFF"));

  std::optional<AppError> failure;
  for (int k = static_cast<int>(current) + 1; k <= limit; ++k) {
    const Migration& m = list[static_cast<std::size_t>(k - 1)];
    Status st = conn.execute_batch("BEGIN DEFERRED");
    if (st) st = conn.execute_batch(m.sql);
    if (st) st = conn.execute_batch(fmt::format("PRAGMA user_version = {}", k));
    if (st) st = conn.execute_batch("COMMIT");
    if (!st) {
      // The SQLite text itself, taken before the rollback replaces it.
      std::string detail = sqlite3_errmsg(conn.raw());
      if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
      failure = app_error_with_message(codes::db, i18n::tr(texts::kMigrationFailed, m.name, detail));
      break;
    }
    log::info("db", "db: migrarea {} aplicată", m.name);
  }

  if (fk_on != 0) CV_CHECK(conn.execute_batch("PRAGMA foreign_keys = ON"));
  if (failure) return *failure;

  // A migration that rebuilds a table frees the old one's pages; the file
  // gives them back now rather than stay that much larger until the next
  // maintenance (a no-op unless the file is in incremental vacuum mode).
  CV_TRY(free_pages, conn.query_int("PRAGMA freelist_count"));
  if (free_pages > 0) {
    CV_CHECK(conn.execute_batch("PRAGMA incremental_vacuum"));
    log::info("db", "db: {} pagini eliberate de migrări", free_pages);
  }

  // The references the applied migrations may have broken: the whole file's
  // when one of them could break any, else only the tables they name.
  std::optional<std::set<std::string>> tables{std::in_place};
  for (int k = static_cast<int>(current) + 1; k <= limit && tables; ++k) {
    const auto& named = list[static_cast<std::size_t>(k - 1)].checked_tables;
    if (named) tables->insert(named->begin(), named->end());
    else tables.reset();
  }
  std::int64_t violations = 0;
  if (!tables) {
    CV_TRY(all, db_foreign_key_check(conn));
    violations = all;
  } else {
    for (const auto& t : *tables) {
      CV_TRY(n, conn.query_int("SELECT count(*) FROM pragma_foreign_key_check(?1)", t));
      violations += n;
    }
  }
  if (violations > 0)
    return app_error_with_message(codes::db, i18n::tr(texts::kMigrationLeftViolations, violations));
  return {};
}

Status migrate_to(Connection& conn, int target) { return migrate_with(conn, migrations(), target); }

}  // namespace corvane::db
