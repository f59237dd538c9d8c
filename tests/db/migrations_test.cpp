// Opening and migrating: the version-36 schema against a golden dump, from a
// new file and from files left at older versions by the runner itself; the
// data conversions; failures of a migration and of the foreign-key check.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "db/functions.hpp"
#include "db/migrations.hpp"
#include "db/open.hpp"
#include "db_fixture.hpp"
#include "i18n/language.hpp"

namespace corvane::db {
namespace {

using testing::exec;
using testing::scalar;

// The one reference for whole schemas: a new file, upgraded files and a staged memory database are
// all compared with it, so they must agree with each other too.
const std::string kGoldenPath = std::string(DB_TEST_DIR) + "/schema_v38.golden";

// A file that can't be opened reads as empty text, so a missing golden file shows up as a failed
// comparison.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fake language catalogue: every other language has a voice. Returns the
// builder it replaces.
LegacyProfileBuilder install_fake_catalogue() {
  // `from` records the main language the builder was handed, which lets the tests see whether an
  // agent's language had already been converted when its profiles were built.
  return legacy_language_profiles_set_builder([](const LegacyAgentColumns& a, std::string_view lang) {
    return std::optional<std::string>("{\"language\":\"" + std::string(lang) + "\",\"from\":\"" + a.language + "\"}");
  });
}

// The builder is shared by the whole process, so each test swaps in the fake and puts the earlier
// one back, also when an assertion ended the test early.
class Migrations : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = install_fake_catalogue(); }
  void TearDown() override { legacy_language_profiles_set_builder(std::move(saved_)); }
  LegacyProfileBuilder saved_;

  // Leaves a file at `version` with the runner itself, fills it, and opens
  // it the way start-up does.
  Connection build_and_open(int version, const std::string& fill) {
    std::string path = dir_.file("v" + std::to_string(version) + ".sqlite");
    {
      // The inner scope closes this connection before the file is opened again by db_open_file, as
      // it would be between two program runs.
      auto plain = testing::open_plain(path);
      auto st = migrate_to(plain, version);
      EXPECT_TRUE(st.ok()) << st.error().text();
      EXPECT_EQ(scalar(plain, "PRAGMA user_version"), std::to_string(version));
      // The rows go in after the runner has stopped at `version`, so `fill` must use the tables
      // and columns of that version, not today's.
      exec(plain, fill);
    }
    auto conn = db_open_file(path);
    EXPECT_TRUE(conn.ok()) << conn.error().text();
    return std::move(conn).value();
  }

  // Connections are locals of the test bodies and close before this member is destroyed, so the
  // folder is removed after its databases are closed.
  testing::TempDir dir_;
};

TEST_F(Migrations, FreshFileMatchesGoldenSchema) {
  auto conn = db_open_file(dir_.file("fresh.sqlite"));
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  std::string dump = testing::schema_dump(*conn);
  // With the variable set the golden file is rewritten from this dump, so the comparison below
  // passes. The temporary stream closes at the end of the statement, before the file is read back.
  if (std::getenv("CORVANE_UPDATE_GOLDEN")) std::ofstream(kGoldenPath) << dump;
  EXPECT_EQ(dump, read_file(kGoldenPath));
  EXPECT_EQ(scalar(*conn, "PRAGMA user_version"), "38");
  EXPECT_EQ(scalar(*conn, "PRAGMA journal_mode"), "wal");
  // In SQLite's numbering 2 means incremental vacuum; the 1 for synchronous below means NORMAL.
  EXPECT_EQ(scalar(*conn, "PRAGMA auto_vacuum"), "2");
  EXPECT_EQ(scalar(*conn, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(scalar(*conn, "PRAGMA secure_delete"), "1");
  EXPECT_EQ(scalar(*conn, "PRAGMA synchronous"), "1");
  EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"),
            "27");
  // A database that was empty gets no language row.
  EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM settings"), "0");
}

// --- version 5: knowledge rules, empty documents, caller keys, time zone,
// multilingual agents, the mask_numbers switch -------------------------------

constexpr const char* kFillV5 = R"(
INSERT INTO agents (id, name, language, stt, llm, tts, advanced, knowledge_doc_ids, created_at, updated_at) VALUES
  ('a1', 'Ana', 'auto', '{}', '{}', '{}',
   '{"timezone":"Europe/London","conversation":{"greeting_barge":"after_start"}}', '["d1","d-missing",7]', 1, 1),
  ('a2', 'Bob', 'ro-RO', '{}', '{}', '{}', 'not json', '["d1","d2"]', 1, 1),
  ('a3', 'Cip', 'en-US', '{}', '{}', '{}', '{}', 'not json', 1, 1);
INSERT INTO numbers (id, provider, sid, e164, agent_id, schedule, created_at, updated_at, route) VALUES
  ('n1', 'twilio', 'PN1', '+40311000000', 'a1', '{"timezone":" Europe/London "}', 10, 10, 'stream'),
  ('n2', 'sip', 'sip:1', '0311000001', 'a2', '{}', 5, 5, 'sip');
INSERT INTO calls (id, agent_id, source, from_number, to_number, status, started_at) VALUES
  ('c1', 'a1', 'twilio', '0722 000 111', '+40311000000', 'resolved', 100),
  ('c2', 'a1', 'sip', '0722000111', 'trunk-1', 'resolved', 200),
  ('c3', NULL, 'test_voice', '+40722000111', NULL, 'resolved', 300),
  ('c4', NULL, 'twilio', 'anonymous', NULL, 'hangup', 400);
INSERT INTO call_turns (call_id, idx, role, text, at_ms) VALUES ('c1', 0, 'caller', 'Bună', 100);
INSERT INTO documents (id, name, kind, source, status, error, created_at, updated_at) VALUES
  ('d1', 'Doc 1', 'txt', '/x', 'indexed', NULL, 1, 11),
  ('d2', 'Doc 2', 'pdf', '/y', 'error', 'Documentul nu conține text.', 1, 22),
  ('d3', 'Doc 3', 'pdf', '/z', 'error', 'Alt motiv', 1, 33);
INSERT INTO chunks (doc_id, idx, text, embedding) VALUES ('d1', 0, 'abc', x'0000803f');
INSERT INTO settings (key, value) VALUES ('mask_numbers', 'true'), ('theme', '"dark"');
)";

TEST_F(Migrations, FromVersion5) {
  // The caller keys checked below depend on the home number. n2 is older than n1 (5 against 10)
  // but has no plus sign, so n1 is home. Call c2 came to 'trunk-1', which gives no country code,
  // so home supplies 40 and 0722000111 becomes 40722000111, the same key as c1.
  auto conn = build_and_open(5, kFillV5);
  EXPECT_EQ(testing::schema_dump(conn), read_file(kGoldenPath));
  // Knowledge rules from the old document lists: existing documents only.
  EXPECT_EQ(scalar(conn, "SELECT group_concat(id || '=' || agent_id || '/' || doc_id || '/' || allow "
                         "|| '/' || coalesce(folder_id, '-'), ' ') FROM (SELECT * FROM knowledge_access ORDER BY id)"),
            "a1:d1=a1/d1/1/- a2:d1=a2/d1/1/- a2:d2=a2/d2/1/-");
  // The old lists are emptied for every agent, including a3, whose list was not JSON. Of a1's
  // three entries only d1 became a rule: d-missing names no document and 7 is not a text id.
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM agents WHERE knowledge_doc_ids <> '[]'"), "0");
  // Documents: modification time, the empty ones indexed again.
  EXPECT_EQ(scalar(conn, "SELECT group_concat(id || ':' || status || ':' || coalesce(error, '-') || ':' || "
                         "modified_at, ' ') FROM (SELECT * FROM documents ORDER BY id)"),
            "d1:indexed:-:11 d2:pending:-:22 d3:error:Alt motiv:33");
  // Caller keys computed by the backfill (home = the earliest + number).
  EXPECT_EQ(scalar(conn, "SELECT group_concat(id || '=' || coalesce(caller_key, 'NULL'), ' ') "
                         "FROM (SELECT * FROM calls ORDER BY id)"),
            "c1=40722000111 c2=40722000111 c3=t:40722000111 c4=NULL");
  // One time zone other than the default becomes the setting.
  EXPECT_EQ(scalar(conn, "SELECT value FROM settings WHERE key = 'timezone'"), "\"Europe/London\"");
  // The zone in n1 had spaces around it. Trimmed, it equals the one in a1, so the file holds a
  // single zone, and the key is taken out of the schedule once the setting has it.
  EXPECT_EQ(scalar(conn, "SELECT schedule FROM numbers WHERE id = 'n1'"), "{}");
  // Migration 4 had already run: the old default stays as the user left it.
  EXPECT_EQ(scalar(conn, "SELECT advanced FROM agents WHERE id = 'a1'"),
            R"({"conversation":{"greeting_barge":"after_start"}})");
  // auto -> Romanian with the other languages' profiles; the switch is gone.
  EXPECT_EQ(scalar(conn, "SELECT language FROM agents WHERE id = 'a1'"), "ro-RO");
  // `from` is ro-RO although the agent was stored as auto: the language is converted before the
  // profiles are built.
  EXPECT_EQ(scalar(conn, "SELECT languages FROM agents WHERE id = 'a1'"),
            R"([{"language":"en-US","from":"ro-RO"},{"language":"it-IT","from":"ro-RO"},)"
            R"({"language":"es-ES","from":"ro-RO"}])");
  // Settings that are not JSON are kept as they are for an agent with a fixed language and count
  // as not multilingual, so the list stays empty.
  EXPECT_EQ(scalar(conn, "SELECT advanced || '|' || languages FROM agents WHERE id = 'a2'"), "not json|[]");
  EXPECT_EQ(scalar(conn, "SELECT value FROM settings WHERE key = 'mask_numbers'"), "false");
  // The file had a schema: the language row is added, once.
  EXPECT_EQ(scalar(conn, "SELECT value FROM settings WHERE key = 'language'"), "\"ro\"");
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM call_turns"), "1");
  // Turns were stored with the call's text id and now point to calls.key; the join shows that the
  // turn still belongs to c1 after the change.
  EXPECT_EQ(scalar(conn, "SELECT c.id || '/' || t.idx || '/' || t.text FROM call_turns t JOIN calls c ON c.key = "
                         "t.call_key"),
            "c1/0/Bună");
}

// Version 3 is before the default changed, so after_start turns into always. Another value, the
// neighbouring key x and text that is not JSON stay as they were. FromVersion5 starts later and
// keeps its after_start.
TEST_F(Migrations, GreetingBargeDefaultFromVersion3) {
  auto conn = build_and_open(3, R"(
INSERT INTO agents (id, name, stt, llm, tts, advanced, created_at, updated_at) VALUES
  ('a1', 'A', '{}', '{}', '{}', '{"conversation":{"greeting_barge":"after_start","x":1}}', 1, 1),
  ('a2', 'B', '{}', '{}', '{}', '{"conversation":{"greeting_barge":"never"}}', 1, 1),
  ('a3', 'C', '{}', '{}', '{}', '{oops', 1, 1);
)");
  EXPECT_EQ(scalar(conn, "SELECT group_concat(advanced, ' ') FROM (SELECT advanced FROM agents ORDER BY id)"),
            R"({"conversation":{"greeting_barge":"always","x":1}} {"conversation":{"greeting_barge":"never"}} {oops)");
}

// --- version 9: the first after-call tables become runs and steps -----------

TEST_F(Migrations, FromVersion9AfterCallConversion) {
  // A run is made from each analysis row, and actions become steps of that run. Call c3 has an
  // action but no analysis, so x5 has nothing to belong to and appears in neither result.
  auto conn = build_and_open(9, R"(
INSERT INTO agents (id, name, stt, llm, tts, created_at, updated_at) VALUES ('a1', 'A', '{}', '{}', '{}', 1, 1);
INSERT INTO calls (id, agent_id, source, from_number, status, started_at) VALUES
  ('c1', 'a1', 'twilio', '+40722000111', 'resolved', 100),
  ('c2', 'a1', 'sip', '+40722000112', 'resolved', 200),
  ('c3', NULL, 'sip', '+40722000113', 'resolved', 300);
INSERT INTO call_analysis (call_id, status, agent, dry, provider, model, decision, reason, error, started_at,
                           finished_at, duration_ms, cost_usd, input_tokens, output_tokens, created_at, updated_at) VALUES
  ('c1', 'done', '{"name":"A"}', 0, 'openai', 'gpt', 'da', 'clientul a confirmat', NULL, 1000, 2000, 1000, 0.5, 10, 20, 900, 2000),
  ('c2', 'running', NULL, 1, 'openai', 'gpt', 'nu', '', 'vechi', 1100, NULL, NULL, NULL, NULL, NULL, 900, 1500);
INSERT INTO call_actions (id, call_id, kind, label, spec, idem_key, status, response, last_error, created_at,
                          updated_at, finished_at) VALUES
  ('x2', 'c1', 'webhook', 'Hook', '{"body":{"a":1}}', 'k2', 'failed', 'resp', 'boom', 20, 20, 21),
  ('x1', 'c1', 'mcp', 'Lbl', '{"server_id":"s1","server_name":"Srv","tool":"lookup","args":{"q":"x"}}', 'k1',
   'succeeded', 'ok', NULL, 10, 10, 11),
  ('x4', 'c1', 'mcp', 'Lbl4', '{"server_id":"s1"}', 'k4', 'running', NULL, NULL, 30, 30, NULL),
  ('x3', 'c1', 'notify', 'Notify', '{"title":"T","text":"X"}', 'k3', 'pending', NULL, NULL, 30, 30, NULL),
  ('x6', 'c1', 'webhook', 'Bad', 'not json', 'k6', 'cancelled', 'r6', NULL, 40, 40, 41),
  ('x5', 'c3', 'mcp', 'orphan', '{}', 'k5', 'succeeded', 'ok', NULL, 1, 1, 1);
)");
  EXPECT_EQ(testing::schema_dump(conn), read_file(kGoldenPath));
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM sqlite_master WHERE name IN ('call_analysis', 'call_actions')"), "0");
  // The answer joins decision and reason with a dash, and an empty reason adds none, as in c2.
  // created_at takes the start of the analysis, 1000 rather than 900. An analysis still marked
  // running can't be continued, so c2 becomes interrupted and its old error gives way to the
  // explanation.
  EXPECT_EQ(
      scalar(conn, "SELECT group_concat(call_id || '|' || run || '|' || coalesce(agent_id, '-') || '|' || status || '|' "
                   "|| coalesce(answer, '-') || '|' || coalesce(error, '-') || '|' || created_at || '|' || dry || '|' || "
                   "manual || '|' || coalesce(warnings, '-'), '\n') FROM (SELECT * FROM after_call_runs ORDER BY call_id)"),
      "c1|1|a1|done|da — clientul a confirmat|-|1000|0|0|-\n"
      "c2|1|a1|interrupted|nu|Rularea începută de versiunea anterioară nu s-a terminat: rulează din nou manual "
      "dacă e nevoie.|1100|1|0|-");
  // Steps are numbered by created_at and then by id, not by insertion: x1 (10), x2 (20), x3 and x4
  // (both 30), x6 (40) become 0 to 4. The result prefers last_error, so x2 shows boom and not
  // resp; x6 has no error and shows its response. A running action ends as unknown because its
  // outcome can't be known, while pending and cancelled ones end as failed. A spec without a tool
  // name, or one that is not JSON, falls back to the label and to empty arguments.
  EXPECT_EQ(
      scalar(conn, "SELECT group_concat(call_id || '|' || run || '|' || idx || '|' || coalesce(server_id, '-') || '|' "
                   "|| server_name || '|' || tool || '|' || args || '|' || status || '|' || coalesce(result, '-') || "
                   "'|' || started_at || '|' || coalesce(finished_at, '-') || '|' || coalesce(round, '-'), '\n') "
                   "FROM (SELECT * FROM after_call_steps ORDER BY call_id, idx)"),
      "c1|1|0|s1|Srv|lookup|{\"q\":\"x\"}|succeeded|ok|10|11|-\n"
      "c1|1|1|-|Webhook|Hook|{\"a\":1}|failed|boom|20|21|-\n"
      "c1|1|2|-|Notificare|Notify|{\"title\":\"T\",\"text\":\"X\"}|failed|Nu a mai rulat (versiunea anterioară a "
      "funcției).|30|-|-\n"
      "c1|1|3|s1||Lbl4|{}|unknown|-|30|-|-\n"
      "c1|1|4|-|Webhook|Bad|{}|failed|r6|40|41|-");
}

// --- version 10: steps of overwritten runs get run rows ----------------------

TEST_F(Migrations, FromVersion10RunHistory) {
  // Run 1 has steps but no row, because only the latest run was kept, and gets a row built from
  // its steps. It starts at the earliest step, 100, and ends at the latest time any step names:
  // the largest of 150, 120 and 170 is 170. The agent comes from the call. Run 2 keeps its row,
  // and with no start time its created_at is taken from updated_at, 500.
  auto conn = build_and_open(10, R"(
INSERT INTO agents (id, name, stt, llm, tts, created_at, updated_at) VALUES ('a1', 'A', '{}', '{}', '{}', 1, 1);
INSERT INTO calls (id, agent_id, source, status, started_at) VALUES ('c1', 'a1', 'twilio', 'resolved', 100);
INSERT INTO after_call_runs (call_id, run, status, started_at, finished_at, updated_at)
  VALUES ('c1', 2, 'done', NULL, NULL, 500);
INSERT INTO after_call_steps (call_id, run, idx, tool, status, started_at, finished_at) VALUES
  ('c1', 1, 0, 't', 'succeeded', 100, 150),
  ('c1', 1, 1, 't', 'unknown', 120, NULL),
  ('c1', 1, 2, 't', 'unknown', 170, NULL),
  ('c1', 2, 0, 't', 'succeeded', 300, 310);
)");
  EXPECT_EQ(
      scalar(conn, "SELECT group_concat(run || '|' || agent_id || '|' || status || '|' || coalesce(error, '-') || '|' "
                   "|| created_at || '|' || coalesce(started_at, '-') || '|' || coalesce(finished_at, '-') || '|' || "
                   "updated_at, '\n') FROM (SELECT * FROM after_call_runs ORDER BY run)"),
      "1|a1|done|Rulare dintr-o versiune anterioară: s-au păstrat doar instrumentele apelate.|100|100|170|170\n"
      "2|a1|done|-|500|-|-|500");
}

// --- version 12: caller keys computed before the triggers exist ---------------

TEST_F(Migrations, FromVersion12CallerKeyBackfill) {
  // A call's own called number goes before the home number. c2 came to a +44 number, so 07700
  // 900123 becomes 447700900123 although home is the +40 number n1. c1 and c3 have no usable
  // called number and take 40 from home; c3 also gets the prefix of test calls. The five digits of
  // c4 are too short for a key.
  auto conn = build_and_open(12, R"(
INSERT INTO numbers (id, provider, sid, e164, created_at, updated_at) VALUES
  ('n0', 'sip', 's0', '0311', 1, 1),
  ('n1', 'twilio', 's1', '+40311000000', 2, 2),
  ('n2', 'twilio', 's2', '+442071234567', 3, 3);
INSERT INTO calls (id, source, from_number, to_number, status, started_at) VALUES
  ('c1', 'sip', '0722 000 111', 'trunk', 'resolved', 1),
  ('c2', 'twilio', '07700 900123', '+442071234567', 'resolved', 2),
  ('c3', 'test_chat', '0722000111', NULL, 'resolved', 3),
  ('c4', 'sip', '12345', NULL, 'resolved', 4);
INSERT INTO after_call_runs (call_id, run, status, created_at, updated_at) VALUES ('c1', 1, 'done', 1, 1);
)");
  EXPECT_EQ(testing::schema_dump(conn), read_file(kGoldenPath));
  EXPECT_EQ(scalar(conn, "SELECT group_concat(id || '=' || coalesce(caller_key, 'NULL'), ' ') "
                         "FROM (SELECT * FROM calls ORDER BY id)"),
            "c1=40722000111 c2=447700900123 c3=t:40722000111 c4=NULL");
  // Both columns are newer than this run, so the existing row must end up with their defaults.
  EXPECT_EQ(scalar(conn, "SELECT manual || '|' || coalesce(warnings, 'NULL') FROM after_call_runs"), "0|NULL");
}

// --- version 21: multilingual agents get their language profiles -------------

TEST_F(Migrations, FromVersion21LanguageProfiles) {
  // Only true and the number 1 count as switched on; false and the text "yes" don't, yet the key
  // is removed for a3 and a4 too. The list in a5 is valid JSON but no object and is left alone.
  // Its auto stays as well, because that conversion belongs to an earlier step, which
  // AutoLanguageBecomesRomanianWithProfiles covers.
  auto conn = build_and_open(21, R"(
INSERT INTO agents (id, name, language, stt, llm, tts, advanced, created_at, updated_at) VALUES
  ('a1', 'A', 'ro-RO', '{"provider":"x"}', '{}', '{}', '{"multilingual":true,"fallbacks":{}}', 1, 1),
  ('a2', 'B', 'en-US', '{}', '{}', '{}', '{"multilingual":1}', 1, 1),
  ('a3', 'C', 'it-IT', '{}', '{}', '{}', '{"multilingual":false}', 1, 1),
  ('a4', 'D', 'es-ES', '{}', '{}', '{}', '{"multilingual":"yes"}', 1, 1),
  ('a5', 'E', 'auto', '{}', '{}', '{}', '[]', 1, 1);
)");
  EXPECT_EQ(testing::schema_dump(conn), read_file(kGoldenPath));
  EXPECT_EQ(scalar(conn, "SELECT group_concat(id || '|' || language || '|' || advanced || '|' || languages, '\n') "
                         "FROM (SELECT * FROM agents ORDER BY id)"),
            "a1|ro-RO|{\"fallbacks\":{}}|[{\"language\":\"en-US\",\"from\":\"ro-RO\"},{\"language\":\"it-IT\","
            "\"from\":\"ro-RO\"},{\"language\":\"es-ES\",\"from\":\"ro-RO\"}]\n"
            "a2|en-US|{}|[{\"language\":\"ro-RO\",\"from\":\"en-US\"},{\"language\":\"it-IT\",\"from\":\"en-US\"},"
            "{\"language\":\"es-ES\",\"from\":\"en-US\"}]\n"
            "a3|it-IT|{}|[]\n"
            "a4|es-ES|{}|[]\n"
            "a5|auto|[]|[]");
}

// --- version 30: each run's offered tools kept once, by number ---------------

TEST_F(Migrations, FromVersion30ToolListsKeptOnce) {
  // The insertion order matters: c2/1 comes first, so its list gets number 1 although c1 sorts
  // ahead of it. c2/2 has the same text and shares that number, while "Tool" with a capital is a
  // different text and gets its own. An empty list is still a list and is numbered 3; NULL means
  // no list and stays NULL.
  auto conn = build_and_open(30, R"(
INSERT INTO calls (id, source, status, started_at) VALUES ('c1', 'sip', 'resolved', 1), ('c2', 'sip', 'resolved', 2);
INSERT INTO after_call_runs (call_id, run, status, created_at, updated_at, tools) VALUES
  ('c2', 1, 'done', 1, 1, '[{"tool":"b"}]'),
  ('c1', 1, 'done', 1, 1, '[{"tool":"a"}]'),
  ('c1', 2, 'done', 1, 1, '[]'),
  ('c1', 3, 'pending', 1, 1, NULL),
  ('c2', 2, 'done', 1, 1, '[{"tool":"b"}]'),
  ('c2', 3, 'done', 1, 1, '[{"Tool":"b"}]');
)");
  EXPECT_EQ(testing::schema_dump(conn), read_file(kGoldenPath));
  // One list per distinct text, numbered in the order the runs first named it.
  EXPECT_EQ(scalar(conn, "SELECT group_concat(id || '=' || tools, ' ') FROM (SELECT * FROM after_call_tool_lists "
                         "ORDER BY id)"),
            R"(1=[{"tool":"b"}] 2=[{"tool":"a"}] 3=[] 4=[{"Tool":"b"}])");
  EXPECT_EQ(scalar(conn, "SELECT group_concat(call_id || '/' || run || '=' || coalesce(tool_list_id, '-'), ' ') "
                         "FROM (SELECT * FROM after_call_runs ORDER BY call_id, run)"),
            "c1/1=2 c1/2=3 c1/3=- c2/1=1 c2/2=1 c2/3=4");
  // The texts live only in the new table afterwards; the column that held a copy per run is gone.
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM pragma_table_info('after_call_runs') WHERE name = 'tools'"), "0");
}

TEST_F(Migrations, AutoLanguageBecomesRomanianWithProfiles) {
  // Version 20 is the last one where auto is still converted; a file at 21 keeps it. The
  // conversion leads to the three other languages' profiles even for a2, whose unreadable settings
  // are replaced by an empty object, unlike those of the agent with a fixed language in
  // FromVersion5.
  auto conn = build_and_open(20, R"(
INSERT INTO agents (id, name, language, stt, llm, tts, advanced, created_at, updated_at) VALUES
  ('a1', 'A', 'auto', '{}', '{}', '{}', '{}', 1, 1),
  ('a2', 'B', 'auto', '{}', '{}', '{}', 'broken', 1, 1);
)");
  EXPECT_EQ(scalar(conn, "SELECT group_concat(id || '|' || language || '|' || advanced || '|' || "
                         "json_array_length(languages), ' ') FROM (SELECT * FROM agents ORDER BY id)"),
            "a1|ro-RO|{}|3 a2|ro-RO|{}|3");
}

// --- the time-zone setting ----------------------------------------------------

struct ZoneCase {
  // This field and the next two hold SQL literals with their own single quotes, pasted into the
  // INSERT as they stand. That is how a case can store text that is not JSON.
  const char* agents;   // advanced values
  const char* numbers;  // schedule values
  const char* existing; // existing timezone row or nullptr
  // Compared with what scalar returns, so a zone appears with the double quotes of its JSON text.
  const char* expected; // value of the setting or "NO ROW"
};

TEST_F(Migrations, TimeZoneSetting) {
  // The setting is written only when agents and numbers together name exactly one zone that is
  // neither empty nor the default Europe/Bucharest. London with Rome makes two, so nothing is
  // chosen; London with an empty text makes one. A setting that exists already wins over any zone
  // found.
  const ZoneCase cases[] = {
      {R"('{"timezone":"Europe/Bucharest"}')", R"('{"timezone":"Europe/Bucharest"}')", nullptr, "NO ROW"},
      {R"('{"timezone":"Europe/London"}')", R"('{"timezone":"Europe/Rome"}')", nullptr, "NO ROW"},
      {R"('{"timezone":"Europe/London"}')", R"('{"timezone":""}')", nullptr, "\"Europe/London\""},
      {R"('{}')", R"('{"timezone":"Europe/Rome"}')", nullptr, "\"Europe/Rome\""},
      {R"('{"timezone":"Europe/Rome"}')", R"('{}')", R"('"America/New_York"')", "\"America/New_York\""},
      {R"('broken')", R"('{"timezone":null}')", nullptr, "NO ROW"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string path = dir_.file("tz" + std::to_string(n++) + ".sqlite");
    {
      auto plain = testing::open_plain(path);
      // At version 18 the zones still sit inside the agents and the numbers, so the open below has
      // to do the whole move.
      ASSERT_TRUE(migrate_to(plain, 18).ok());
      exec(plain, std::string("INSERT INTO agents (id, name, stt, llm, tts, advanced, created_at, updated_at) "
                              "VALUES ('a', 'A', '{}', '{}', '{}', ") + c.agents + ", 1, 1);" +
                      "INSERT INTO numbers (id, sid, e164, schedule, created_at, updated_at) VALUES ('n', 's', '+1', " +
                      c.numbers + ", 1, 1);" +
                      (c.existing ? std::string("INSERT INTO settings VALUES ('timezone', ") + c.existing + ");" : ""));
    }
    auto conn = db_open_file(path);
    ASSERT_TRUE(conn.ok()) << conn.error().text();
    EXPECT_EQ(scalar(*conn, "SELECT value FROM settings WHERE key = 'timezone'"), c.expected) << c.agents << c.numbers;
    // The key disappears in every case, also where no setting was written, as with London and
    // Rome.
    EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM agents WHERE advanced LIKE '%timezone%'"), "0");
    EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM numbers WHERE schedule LIKE '%timezone%'"), "0");
  }
}

// --- runner behaviour ------------------------------------------------------------

TEST_F(Migrations, CurrentFileRunsNothingAndGetsLanguageOnce) {
  std::string path = dir_.file("db.sqlite");
  { ASSERT_TRUE(db_open_file(path).ok()); }
  {
    // Looks through a plain connection, because opening the usual way would add the very row whose
    // absence is checked.
    auto plain = testing::open_plain(path);
    EXPECT_EQ(scalar(plain, "SELECT count(*) FROM settings"), "0");
  }
  // The first pass opens a file that already has a schema and adds the row; the second must find
  // it and leave it as it is.
  for (int i = 0; i < 2; ++i) {
    auto conn = db_open_file(path);
    ASSERT_TRUE(conn.ok());
    EXPECT_EQ(scalar(*conn, "SELECT group_concat(key || '=' || value) FROM settings"), "language=\"ro\"");
  }
}

TEST_F(Migrations, NewerFileOpensUnchanged) {
  std::string path = dir_.file("new.sqlite");
  {
    auto plain = testing::open_plain(path);
    ASSERT_TRUE(migrate_to(plain, 23).ok());
    // Only the version number is raised: the tables are still those of 23. With 38 + 7 = 45 in the
    // file the runner has nothing to apply, and the extra table has to survive the open.
    exec(plain, "PRAGMA user_version = " + std::to_string(kSchemaVersion + 7) +
                    "; CREATE TABLE future (x); INSERT INTO settings VALUES ('language', '\"en\"');");
  }
  auto conn = db_open_file(path);
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  EXPECT_EQ(scalar(*conn, "PRAGMA user_version"), std::to_string(kSchemaVersion + 7));
  EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM future"), "0");
}

TEST_F(Migrations, FailingMigrationLeavesNoTrace) {
  LanguageOverride en(1);
  // The first 22 real migrations are kept, which puts the broken one in place 23.
  std::vector<Migration> list(migrations().begin(), migrations().begin() + 22);
  // Two statements succeed before the third fails, so the test can tell a full rollback from
  // merely stopping. The fourth must not run at all.
  list.push_back({"0023_broken",
                  "ALTER TABLE calls ADD COLUMN outcome TEXT;\n"
                  "CREATE TABLE leftover (x);\n"
                  "INSERT INTO nowhere VALUES (1);\n"
                  "CREATE TABLE never (x);"});
  auto conn = testing::open_plain(dir_.file("broken.sqlite"));
  // Switched on by hand since open_plain doesn't do it; the check further down shows that the
  // runner gives the setting back even when a migration fails.
  exec(conn, "PRAGMA foreign_keys = ON");
  auto st = migrate_with(conn, list, 23);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().code, "db");
  EXPECT_EQ(st.error().message, "Migration 0023_broken failed: no such table: nowhere");
  // Each migration stands on its own: the 22 before the broken one stay applied, and only the work
  // of the 23rd is undone.
  EXPECT_EQ(scalar(conn, "PRAGMA user_version"), "22");
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM sqlite_master WHERE name IN ('leftover', 'never')"), "0");
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM pragma_table_info('calls') WHERE name = 'outcome'"), "0");
  EXPECT_EQ(scalar(conn, "PRAGMA foreign_keys"), "1");  // restored
  EXPECT_FALSE(conn.in_transaction());
  // The next run continues from the last good version.
  ASSERT_TRUE(migrate_to(conn, 23).ok());
  // The real migration 23 goes through on the same connection, so the failed attempt left nothing
  // in its way.
  EXPECT_EQ(scalar(conn, "PRAGMA user_version"), "23");
}

TEST_F(Migrations, ForeignKeyViolationsAreReported) {
  std::string path = dir_.file("fk.sqlite");
  {
    auto plain = testing::open_plain(path);
    ASSERT_TRUE(migrate_to(plain, 12).ok());
    // Neither run has a call, which works only because this connection doesn't enforce foreign
    // keys. Each row is one broken reference, hence the 2 in the message.
    exec(plain, "INSERT INTO after_call_runs (call_id, run, status, created_at, updated_at) VALUES ('gone', 1, "
                "'done', 1, 1), ('gone', 2, 'done', 1, 1);");
  }
  LanguageOverride en(1);
  auto conn = db_open_file(path);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().code, "db");
  EXPECT_EQ(conn.error().message, "The migration left 2 invalid references.");
  // The migrations stay applied.
  auto plain = testing::open_plain(path);
  // The references are checked after the migrations are committed, so the open reports an error
  // although the file is already at the current version.
  EXPECT_EQ(scalar(plain, "PRAGMA user_version"), "38");
}

// Migrations that name the tables whose references they can break have only
// those checked: a reference broken before them is not theirs to report,
// one broken by them in a named table is.
TEST_F(Migrations, NamedTablesAloneAreChecked) {
  LanguageOverride en(1);
  auto conn = testing::open_plain(dir_.file("named.sqlite"));
  ASSERT_TRUE(migrate_to(conn, 31).ok());
  // Two references are broken from the start: the run of 'gone' has no call, and the step of c2
  // names a run that doesn't exist. c1 and its run are intact.
  exec(conn, "INSERT INTO calls (id, source, status, started_at) VALUES ('c1', 'sip', 'resolved', 1), ('c2', 'sip', "
             "'resolved', 2);"
             "INSERT INTO after_call_runs (call_id, run, status, created_at, updated_at) VALUES ('c1', 1, 'done', 1, 1), "
             "('gone', 1, 'done', 1, 1);"
             "INSERT INTO after_call_steps (call_id, run, idx, tool, status, started_at) VALUES ('c2', 1, 0, 't', "
             "'failed', 1);");
  std::vector<Migration> list(migrations().begin(), migrations().begin() + 33);
  // Passes with both broken references in the file, since they are not in tables these migrations
  // have checked.
  ASSERT_TRUE(migrate_with(conn, list, 33).ok());
  EXPECT_EQ(scalar(conn, "PRAGMA user_version"), "33");
  // Deleting the calls takes no runs with it here, so the runs of c1 and of 'gone' are both left
  // without a call. Those are the 2 reported; the broken step lies in a table that isn't named and
  // is not counted.
  list.push_back({"0034_drops_the_calls", "DELETE FROM calls;", std::vector<std::string>{"after_call_runs"}});
  auto st = migrate_with(conn, list, 34);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "The migration left 2 invalid references.");
  // A migration that names no tables has the whole file checked.
  list.push_back({"0035_noop", "SELECT 1;"});
  // Migration 34 stays applied despite its error, so this call runs only 35. Checking the whole
  // file adds the step to the two runs, which makes 3.
  auto whole = migrate_with(conn, list, 35);
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error().message, "The migration left 3 invalid references.");
}

TEST_F(Migrations, ViolationMessageInRomanian) {
  LanguageOverride ro(0);
  auto conn = testing::open_plain(":memory:");
  ASSERT_TRUE(migrate_to(conn, 1).ok());
  exec(conn, "INSERT INTO call_turns (call_id, idx, role, text, at_ms) VALUES ('gone', 0, 'caller', 'x', 1)");
  // One step from version 1 to 2 is enough to make the runner check the references. The single
  // orphaned turn gives the 1 in the message.
  auto st = migrate_to(conn, 2);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "Migrarea a lăsat 1 referințe invalide.");
}

TEST_F(Migrations, MemoryStagingAtVersion) {
  // The argument is the version to stop at, so older data can be loaded into memory in its own
  // schema and then brought up to date.
  auto conn = db_open_memory(9);
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(scalar(*conn, "PRAGMA user_version"), "9");
  // A database in memory can't use a write-ahead log, so the mode differs from the wal of a file.
  EXPECT_EQ(scalar(*conn, "PRAGMA journal_mode"), "memory");
  // call_analysis is one of the tables the after-call conversion removes; finding it shows that
  // staging stopped before that step.
  EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM sqlite_master WHERE name = 'call_analysis'"), "1");
  ASSERT_TRUE(migrate_to(*conn, kSchemaVersion).ok());
  // Going on from the staged version must lead to the same structure as a file opened the usual
  // way.
  EXPECT_EQ(testing::schema_dump(*conn), read_file(kGoldenPath));
}

TEST_F(Migrations, ListHasTheKnownNames) {
  const auto& list = migrations();
  // Ties the constant to the list: adding a migration without raising kSchemaVersion, or the
  // reverse, fails here.
  ASSERT_EQ(static_cast<int>(list.size()), kSchemaVersion);
  EXPECT_EQ(list.front().name, "0001_init");
  EXPECT_EQ(list.back().name, "0038_call_search_names");
  // The number in a name must be its place counted from 1, so index 21 holds 0022_agent_languages.
  // A gap, a duplicate or a wrong order shows up as a mismatch.
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(std::stoi(list[i].name.substr(0, 4)), int(i + 1));
}

}  // namespace
}  // namespace corvane::db
