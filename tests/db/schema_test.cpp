// The version-23 tables as a stored format: keys, checks, cascades and the
// caller-key triggers.
#include <gtest/gtest.h>

#include "db/open.hpp"
#include "db_fixture.hpp"
#include "i18n/language.hpp"

namespace corvane::db {
namespace {

using testing::exec;
using testing::scalar;

// Every test gets a fresh database file with one linked set of rows: an agent, a SIP account, two
// numbers, a call with its after-call rows, two nested folders and two documents. The tests then
// change or delete a row at the top of a link and read what became of the rows below it, so a
// change to the seed shifts the counts they expect.
class Schema : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db_open_file(dir_.file("s.sqlite"));
    ASSERT_TRUE(c.ok()) << c.error().text();
    conn_ = std::move(c).value();
    // Parents come before children, since foreign keys are enforced as the rows go in. The turn
    // takes its call_key from calls.key by a SELECT, while the after-call rows refer to the call
    // by its text id.
    exec(conn_, R"(
INSERT INTO agents (id, name, stt, llm, tts, created_at, updated_at) VALUES ('a1', 'A', '{}', '{}', '{}', 1, 1);
INSERT INTO sip_accounts (id, kind, created_at, updated_at) VALUES ('s1', 'generic', 1, 1);
INSERT INTO numbers (id, provider, sid, e164, agent_id, created_at, updated_at, route, sip_account_id) VALUES
  ('n1', 'twilio', 'PN1', '+40311000000', 'a1', 1, 1, 'stream', NULL),
  ('n2', 'sip', 'sip:2', '+40311000002', 'a1', 2, 2, 'sip', 's1');
INSERT INTO calls (id, agent_id, source, from_number, to_number, status, started_at) VALUES
  ('c1', 'a1', 'sip', '+40 722 000 111', NULL, 'resolved', 10);
INSERT INTO call_turns (call_key, idx, role, text, at_ms) SELECT key, 0, 'caller', 'x', 10 FROM calls WHERE id = 'c1';
INSERT INTO after_call_runs (call_id, run, agent_id, status, created_at, updated_at) VALUES ('c1', 1, 'a1', 'done', 1, 1);
INSERT INTO after_call_steps (call_id, run, idx, tool, status, started_at) VALUES ('c1', 1, 0, 't', 'succeeded', 1);
INSERT INTO after_call_rounds (call_id, run, idx, started_at) VALUES ('c1', 1, 0, 1);
INSERT INTO knowledge_folders (id, parent_id, name, created_at, updated_at) VALUES
  ('f1', NULL, 'Top', 1, 1), ('f2', 'f1', 'Sub', 1, 1);
INSERT INTO documents (id, name, kind, source, created_at, updated_at, folder_id) VALUES
  ('d1', 'Doc', 'txt', '', 1, 1, 'f2'), ('d2', 'Doc2', 'md', '', 1, 1, NULL);
INSERT INTO chunks (doc_id, idx, text, embedding) VALUES ('d2', 0, 't', x'00');
INSERT INTO doc_versions (id, doc_id, content, size_bytes, created_at) VALUES ('v1', 'd2', 'c', 1, 1);
INSERT INTO knowledge_access (id, agent_id, folder_id, doc_id) VALUES
  ('a1:f2', 'a1', 'f2', NULL), ('a1:d2', 'a1', NULL, 'd2');
)");
  }

  // Returns the error message instead of failing the test, so that a refusal can be the expected
  // result. A statement that succeeds stays in effect for the checks after it.
  std::string fails(const std::string& sql) {
    auto st = conn_.execute_batch(sql);
    return st.ok() ? "OK" : st.error().message;
  }

  // Declared before the connection, so it is destroyed after it: the database is closed before its
  // directory goes.
  testing::TempDir dir_;
  Connection conn_;
};

TEST_F(Schema, CallerKeyTriggers) {
  // The insert trigger has already run on the seeded call: '+40 722 000 111' loses its plus sign
  // and spaces.
  EXPECT_EQ(scalar(conn_, "SELECT caller_key FROM calls WHERE id = 'c1'"), "40722000111");
  // A number in national form gets the same shape of key: while the +40 numbers exist, the leading
  // 0 of 0722000222 gives way to 40.
  exec(conn_, "UPDATE calls SET from_number = '0722 000 222' WHERE id = 'c1'");
  EXPECT_EQ(scalar(conn_, "SELECT caller_key FROM calls WHERE id = 'c1'"), "40722000222");
  // The source is part of the key too: a test call gets the prefix "t:", which keeps it apart from
  // a real call of the same caller.
  exec(conn_, "UPDATE calls SET source = 'test_voice' WHERE id = 'c1'");
  EXPECT_EQ(scalar(conn_, "SELECT caller_key FROM calls WHERE id = 'c1'"), "t:40722000222");
  // A change of the numbers does not recompute existing keys.
  exec(conn_, "UPDATE calls SET source = 'sip' WHERE id = 'c1'; DELETE FROM numbers;");
  // The batch sets the source back to 'sip' while the numbers still exist, so that recomputation
  // drops "t:" and keeps the 40. The delete that follows leaves the key alone.
  EXPECT_EQ(scalar(conn_, "SELECT caller_key FROM calls WHERE id = 'c1'"), "40722000222");
  // With the numbers gone, a recomputation would give a different key, so the unchanged value
  // shows that an update of summary does not start one.
  exec(conn_, "UPDATE calls SET summary = 'x' WHERE id = 'c1'");
  EXPECT_EQ(scalar(conn_, "SELECT caller_key FROM calls WHERE id = 'c1'"), "40722000222");
  // A write to to_number does recompute. No number is left to supply the 40, so 0722000222 just
  // loses its leading zero.
  exec(conn_, "UPDATE calls SET to_number = 'x' WHERE id = 'c1'");
  EXPECT_EQ(scalar(conn_, "SELECT caller_key FROM calls WHERE id = 'c1'"), "722000222");
}

TEST_F(Schema, DeletingAnAgentKeepsCallsNumbersAndRuns) {
  // The call and both numbers outlive their agent with agent_id set to NULL, while its two access
  // rules go with it.
  exec(conn_, "DELETE FROM agents WHERE id = 'a1'");
  EXPECT_EQ(scalar(conn_, "SELECT count(*) FROM calls WHERE agent_id IS NULL"), "1");
  EXPECT_EQ(scalar(conn_, "SELECT count(*) FROM numbers WHERE agent_id IS NULL"), "2");
  EXPECT_EQ(scalar(conn_, "SELECT count(*) FROM knowledge_access"), "0");
  // The run keeps the id of the deleted agent as plain text, so code that reads it must expect an
  // agent that no longer exists.
  EXPECT_EQ(scalar(conn_, "SELECT agent_id FROM after_call_runs"), "a1");
}

TEST_F(Schema, DeletingACallRemovesItsRows) {
  exec(conn_, "DELETE FROM calls WHERE id = 'c1'");
  // A table name cannot be a bound parameter, hence the concatenation.
  for (const char* t : {"call_turns", "after_call_runs", "after_call_steps", "after_call_rounds"})
    EXPECT_EQ(scalar(conn_, std::string("SELECT count(*) FROM ") + t), "0") << t;
}

TEST_F(Schema, KnowledgeCascades) {
  // n2 is the number tied to s1 and goes with it; n1 has no SIP account and stays.
  exec(conn_, "DELETE FROM sip_accounts WHERE id = 's1'");
  EXPECT_EQ(scalar(conn_, "SELECT group_concat(id) FROM numbers"), "n1");
  // Deleting f1 also takes its subfolder f2, and with f2 the rule a1:f2. Document d1 was in f2 and
  // survives outside any folder.
  exec(conn_, "DELETE FROM knowledge_folders WHERE id = 'f1'");
  EXPECT_EQ(scalar(conn_, "SELECT count(*) FROM knowledge_folders"), "0");
  EXPECT_EQ(scalar(conn_, "SELECT coalesce(folder_id, 'NULL') FROM documents WHERE id = 'd1'"), "NULL");
  EXPECT_EQ(scalar(conn_, "SELECT group_concat(id) FROM knowledge_access"), "a1:d2");
  // The rule a1:d2 is the last one left at this point, so the delete must leave all three tables
  // empty.
  exec(conn_, "DELETE FROM documents WHERE id = 'd2'");
  for (const char* t : {"chunks", "doc_versions", "knowledge_access"})
    EXPECT_EQ(scalar(conn_, std::string("SELECT count(*) FROM ") + t), "0") << t;
}

TEST_F(Schema, ConstraintsRefuseBadRows) {
  LanguageOverride en(1);
  // Each statement breaks one rule: a repeated sid, a repeated prefix within one insert, an
  // unknown status, an unknown source, an access rule with both targets, one with neither, a
  // repeated (doc_id, idx), an unknown language, and a turn without a call.
  const char* refused[] = {
      "INSERT INTO numbers (id, sid, e164, created_at, updated_at) VALUES ('n9', 'PN1', '+1', 1, 1)",
      "INSERT INTO mcp_servers (id, prefix, created_at, updated_at) VALUES ('m1', 'p', 1, 1), ('m2', 'p', 1, 1)",
      "INSERT INTO calls (id, source, status, started_at) VALUES ('c9', 'sip', 'busy', 1)",
      "INSERT INTO calls (id, source, status, started_at) VALUES ('c9', 'skype', 'live', 1)",
      "INSERT INTO knowledge_access (id, agent_id, folder_id, doc_id) VALUES ('x', 'a1', 'f1', 'd2')",
      "INSERT INTO knowledge_access (id, agent_id, folder_id, doc_id) VALUES ('x', 'a1', NULL, NULL)",
      "INSERT INTO chunks (doc_id, idx, text, embedding) VALUES ('d2', 0, 'dup', x'00')",
      ("INSERT INTO agents (id, name, stt, llm, tts, language, created_at, updated_at) "
       "VALUES ('a9', 'X', '{}', '{}', '{}', 'de-DE', 1, 1)"),
      "INSERT INTO call_turns (call_key, idx, role, text, at_ms) VALUES (999, 0, 'caller', 'x', 1)",
  };
  for (const char* sql : refused) EXPECT_NE(fails(sql), "OK") << sql;
  // An outcome is not held to a list of words, so 'odd' is stored.
  EXPECT_EQ(fails("INSERT INTO calls (id, source, status, started_at, outcome) VALUES ('c8', 'sip', 'live', 1, 'odd')"),
            "OK");
  // The same columns as the refused agent above with 'auto' for 'de-DE', which shows that the
  // language was the reason for the refusal.
  EXPECT_EQ(fails("INSERT INTO agents (id, name, stt, llm, tts, language, created_at, updated_at) "
                  "VALUES ('a8', 'X', '{}', '{}', '{}', 'auto', 1, 1)"),
            "OK");
  // The first refused row again, now for its exact text: a translated prefix, then SQLite's own
  // message. The language override above keeps the prefix in English.
  EXPECT_EQ(fails("INSERT INTO numbers (id, sid, e164, created_at, updated_at) VALUES ('n9', 'PN1', '+1', 1, 1)"),
            "Database error: UNIQUE constraint failed: numbers.sid");
}

}  // namespace
}  // namespace corvane::db
