// The agent store on a real database file: insert, read back, update, list,
// status, delete with its dependent rows, and all-or-nothing saves.
#include <gtest/gtest.h>

#include "db/agents.hpp"
#include "i18n/language.hpp"
#include "store_agents/agent_fixture.hpp"

namespace corvane::db::testing {
namespace {

// Runs the agent store against a migrated database seeded with one folder and three documents, and
// checks both the returned records and the raw rows behind them. Rules written with an agent
// decide which documents it reads back, so the seeded folder and documents must exist before an
// insert. Triggers that raise errors stop a save or a delete halfway to show that it is undone as
// a whole. The last tests move the connection into a DbLock and go through the wrappers that take
// it.
class AgentStore : public AgentDb {
 protected:
  void SetUp() override {
    AgentDb::SetUp();
    // The interface language is global state shared by all tests. Value 1 gives the English texts
    // compared below, and TearDown puts 0 back.
    ui_language_set(1);
    // The folder comes before the documents because d1 refers to it; d2 and d3 are in no folder.
    exec(conn_, "INSERT INTO knowledge_folders (id, name, created_at, updated_at) VALUES ('f1', 'Acte', 1, 1)");
    for (const char* sql :
         {"INSERT INTO documents (id, name, kind, source, status, created_at, updated_at, folder_id) "
          "VALUES ('d1', 'a', 'txt', '', 'indexed', 1, 1, 'f1')",
          "INSERT INTO documents (id, name, kind, source, status, created_at, updated_at) "
          "VALUES ('d2', 'b', 'txt', '', 'indexed', 2, 2)",
          "INSERT INTO documents (id, name, kind, source, status, created_at, updated_at) "
          "VALUES ('d3', 'c', 'txt', '', 'indexed', 3, 3)"})
      exec(conn_, sql);
  }
  void TearDown() override { ui_language_set(0); }

  // A failed insert is recorded with EXPECT and an empty record is returned, because ASSERT can't
  // be used in a function that returns a value.
  AgentRecord insert(const std::string& id, const AgentInput& input) {
    auto r = agents_insert(conn_, id, input);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : AgentRecord{};
  }
};

// What a save of `input` reads back as: the rules sorted by node, the
// documents they allow in place of the sent list.
AgentInput as_stored(AgentInput input, std::vector<std::string> visible) {
  // Rules are read back in node id order, whatever order they were sent in, so the expected value
  // is sorted the same way before comparing.
  std::sort(input.knowledge_access.begin(), input.knowledge_access.end(),
            [](const KnowledgeRule& a, const KnowledgeRule& b) { return a.node_id < b.node_id; });
  input.knowledge_doc_ids = std::move(visible);
  return input;
}

TEST_F(AgentStore, InsertReadsBackEveryField) {
  AgentInput input = agent_full("Recepție");
  // The input also has rules, and these win: the sent list is dropped and must not come back.
  input.knowledge_doc_ids = {"ignored"};
  AgentRecord stored = insert("a1", input);
  EXPECT_EQ(stored.id, "a1");
  // The rules name folder f1 and document d2. The folder brings in d1, which is inside it, so the
  // visible documents are d1 and d2.
  EXPECT_EQ(stored.input, as_stored(input, {"d1", "d2"}));
  EXPECT_EQ(stored.mode, EngineMode::cloud);
  EXPECT_GT(stored.created_at, 0);
  // An insert gives both columns the same time.
  EXPECT_EQ(stored.created_at, stored.updated_at);

  auto again = agents_get(conn_, "a1");
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(*again, stored);
  // Rules mode: the column holds no list, the rules table does.
  EXPECT_EQ(scalar(conn_, "SELECT knowledge_doc_ids FROM agents WHERE id = 'a1'"), "[]");
  // A rule's id is the agent id, a colon and the node id.
  EXPECT_EQ(scalar(conn_, "SELECT group_concat(id) FROM knowledge_access"), "a1:d2,a1:f1");
  const std::string advanced = scalar(conn_, "SELECT advanced FROM agents WHERE id = 'a1'");
  EXPECT_NE(advanced.find("\"after_call\":{"), std::string::npos) << advanced;
  EXPECT_NE(advanced.find("\"fallbacks\":{"), std::string::npos) << advanced;
  EXPECT_EQ(scalar(conn_, "SELECT status || '/' || color || '/' || language || '/' || fallback_local "
                          "FROM agents WHERE id = 'a1'"),
            "paused/teal/ro-RO/1");
  EXPECT_EQ(scalar(conn_, "SELECT json_extract(languages, '$[0].language') FROM agents"), "en-US");
}

TEST_F(AgentStore, InsertWithAnExistingIdWritesNothing) {
  insert("a1", agent_minimal("Ana"));
  auto dup = agents_insert(conn_, "a1", agent_full("Alta"));
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().code, "db");
  EXPECT_EQ(scalar(conn_, "SELECT name FROM agents"), "Ana");
  // The first agent has no rules and the second would have brought some, so a count of 0 shows
  // that the failed insert left none behind.
  EXPECT_EQ(scalar(conn_, "SELECT count(*) FROM knowledge_access"), "0");
}

TEST_F(AgentStore, UpdateReplacesTheAgentAndKeepsItsCreationTime) {
  AgentRecord first = insert("a1", agent_full("Recepție"));
  // Small fixed times make the result clear: created_at must still be 5 after the update, while
  // updated_at must move to the current time.
  exec(conn_, "UPDATE agents SET created_at = 5, updated_at = 5");
  AgentInput changed = agent_minimal("Vânzări");
  changed.knowledge_access = {KnowledgeRule{KnowledgeNodeKind::doc, "d3", true}};
  auto updated = agents_update(conn_, "a1", changed);
  ASSERT_TRUE(updated.ok()) << updated.error().text();
  EXPECT_EQ(updated->input, as_stored(changed, {"d3"}));
  EXPECT_EQ(updated->created_at, 5);
  EXPECT_GT(updated->updated_at, 5);
  EXPECT_EQ(scalar(conn_, "SELECT languages FROM agents"), "[]");
  // The old rules for d2 and f1 are gone, so an update replaces the set of rules and doesn't add
  // to it.
  EXPECT_EQ(scalar(conn_, "SELECT group_concat(id) FROM knowledge_access"), "a1:d3");
}

TEST_F(AgentStore, MissingIdsAreNotFoundAndWriteNothing) {
  insert("a1", agent_full("Ana"));
  AgentInput other = agent_full("Alta");
  auto upd = agents_update(conn_, "nope", other);
  ASSERT_FALSE(upd.ok());
  EXPECT_EQ(upd.error().code, "not_found");
  EXPECT_EQ(upd.error().message, "The agent doesn't exist.");
  // The input has rules, so this would find rows if they were written before the missing agent was
  // noticed.
  EXPECT_EQ(scalar(conn_, "SELECT count(*) FROM knowledge_access WHERE agent_id = 'nope'"), "0");
  EXPECT_EQ(agents_get(conn_, "nope").error().code, "not_found");
  EXPECT_EQ(agents_set_status(conn_, "nope", AgentStatus::paused).error().code, "not_found");
  EXPECT_EQ(agents_delete(conn_, "nope").error().code, "not_found");
}

TEST_F(AgentStore, ListIsOldestFirstAndStatusChanges) {
  auto empty = agents_list(conn_);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  insert("b", agent_minimal("B"));
  insert("a", agent_minimal("A"));
  // Two inserts can fall in the same millisecond, so the times are set by hand. The agent inserted
  // first gets the later time, so insertion order would give the wrong list.
  exec(conn_, "UPDATE agents SET created_at = CASE id WHEN 'b' THEN 2 ELSE 1 END");
  auto list = agents_list(conn_);
  ASSERT_TRUE(list.ok()) << list.error().text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "a");
  EXPECT_EQ((*list)[1].id, "b");

  auto paused = agents_set_status(conn_, "a", AgentStatus::paused);
  ASSERT_TRUE(paused.ok());
  EXPECT_EQ(paused->input.status, AgentStatus::paused);
  EXPECT_GT(paused->updated_at, 1);
}

TEST_F(AgentStore, DeleteTakesRulesAndFreesNumbersAndCalls) {
  insert("a1", agent_full("Ana"));
  insert("a2", agent_minimal("Alta"));
  // n2 belongs to the other agent and must stay untouched when a1 is deleted.
  exec(conn_, "INSERT INTO numbers (id, provider, sid, e164, agent_id, status, created_at, updated_at) VALUES "
              "('n1', 'twilio', 'PN1', '+40213001122', 'a1', 'active', 1, 1), "
              "('n2', 'twilio', 'PN2', '+40213001123', 'a2', 'active', 1, 1)");
  exec(conn_, "INSERT INTO calls (id, agent_id, source, status, started_at) VALUES ('c1', 'a1', 'twilio', 'resolved', 1)");
  ASSERT_TRUE(agents_delete(conn_, "a1").ok());
  EXPECT_EQ(scalar(conn_, "SELECT count(*) FROM agents"), "1");
  EXPECT_EQ(scalar(conn_, "SELECT count(*) FROM knowledge_access"), "0");
  // Joining with NULL gives NULL in SQL, so coalesce turns the cleared agent into "-". The last
  // part is 1 when updated_at has moved on from the 1 it was inserted with.
  EXPECT_EQ(scalar(conn_, "SELECT coalesce(agent_id, '-') || '/' || status || '/' || (updated_at > 1) FROM numbers "
                          "WHERE id = 'n1'"),
            "-/unassigned/1");
  EXPECT_EQ(scalar(conn_, "SELECT agent_id || '/' || status FROM numbers WHERE id = 'n2'"), "a2/active");
  // The call itself is kept; only its link to the agent is cleared.
  EXPECT_EQ(scalar(conn_, "SELECT coalesce(agent_id, 'none') FROM calls"), "none");
}

// A failure at any step of a save leaves the agent as it was before.
TEST_F(AgentStore, AFailureMidSaveLeavesThePreviousAgent) {
  AgentRecord before = insert("a1", agent_full("Ana"));
  exec(conn_, "INSERT INTO numbers (id, provider, sid, e164, agent_id, status, created_at, updated_at) "
              "VALUES ('n1', 'twilio', 'PN1', '+40213001122', 'a1', 'active', 1, 1)");
  // The rules are written after the row and the languages.
  exec(conn_, "CREATE TRIGGER no_rules BEFORE INSERT ON knowledge_access BEGIN SELECT RAISE(ABORT, 'no rules'); END");

  AgentInput changed = agent_full("Schimbat");
  // With the name changed and the languages emptied, a partly kept save would differ from the
  // earlier record in more than one place.
  changed.languages.clear();
  auto upd = agents_update(conn_, "a1", changed);
  ASSERT_FALSE(upd.ok());
  EXPECT_EQ(upd.error().code, "db");
  auto after = agents_get(conn_, "a1");
  ASSERT_TRUE(after.ok()) << after.error().text();
  // The whole record is compared, so its rules and times must also be as before.
  EXPECT_EQ(*after, before);

  auto ins = agents_insert(conn_, "a2", agent_full("Nou"));
  ASSERT_FALSE(ins.ok());
  EXPECT_EQ(scalar(conn_, "SELECT count(*) FROM agents WHERE id = 'a2'"), "0");

  // The agent row is deleted after its numbers were freed.
  exec(conn_, "CREATE TRIGGER keep_agents BEFORE DELETE ON agents BEGIN SELECT RAISE(ABORT, 'kept'); END");
  // The numbers were already freed when the trigger stops the delete, so a1/active below shows
  // that this step was undone too.
  ASSERT_FALSE(agents_delete(conn_, "a1").ok());
  EXPECT_EQ(scalar(conn_, "SELECT agent_id || '/' || status FROM numbers"), "a1/active");
  // A transaction left open after a failure would swallow the caller's next writes, and the BEGIN
  // below would fail.
  EXPECT_FALSE(conn_.in_transaction());

  // Inside a caller's transaction only the save is undone.
  exec(conn_, "BEGIN");
  exec(conn_, "UPDATE numbers SET label = 'kept'");
  // The no_rules trigger is still in place, so this save fails again, now inside the transaction
  // opened above. The label written before it must survive the commit.
  ASSERT_FALSE(agents_update(conn_, "a1", changed).ok());
  EXPECT_TRUE(conn_.in_transaction());
  exec(conn_, "COMMIT");
  EXPECT_EQ(scalar(conn_, "SELECT label FROM numbers"), "kept");
  EXPECT_EQ(scalar(conn_, "SELECT name FROM agents"), "Ana");
}

TEST_F(AgentStore, CopyNamesFollowTheInterfaceLanguage) {
  insert("a1", agent_minimal("Ana"));
  insert("a2", agent_minimal("Ana (copy)"));
  // "Ana (copy)" is taken, so numbering starts at 2; once "Ana (copy 2)" is taken as well, the
  // next name is "Ana (copy 3)".
  EXPECT_EQ(*agents_copy_name(conn_, "Ana"), "Ana (copy 2)");
  insert("a3", agent_minimal("Ana (copy 2)"));
  EXPECT_EQ(*agents_copy_name(conn_, "Ana"), "Ana (copy 3)");
  ui_language_set(3);
  // The English copies don't count here: with another suffix, the first name without a number is
  // free again.
  EXPECT_EQ(*agents_copy_name(conn_, "Ana"), "Ana (copia)");
  insert("a4", agent_minimal("Ana (copia)"));
  EXPECT_EQ(*agents_copy_name(conn_, "Ana"), "Ana (copia 2)");
  ui_language_set(0);
  EXPECT_EQ(*agents_copy_name(conn_, "Ana"), "Ana (copie)");
}

TEST_F(AgentStore, UniqueNamesAreCaseSensitive) {
  // The lock takes over the connection, so from here on the database is reached through lock and
  // not through conn_.
  DbLock lock(std::move(conn_));
  for (const char* name : {"Recepție", "Recepție 2"}) {
    auto r = with_db(lock, [&](Connection& c) { return agents_insert(c, name, agent_minimal(name)); });
    ASSERT_TRUE(r.ok()) << r.error().text();
  }
  // The plain name and the one ending in 2 both exist, so the first free number is 3.
  EXPECT_EQ(*db_agent_unique_name(lock, "Recepție"), "Recepție 3");
  // This differs from a stored name only in its first letter's case, so it counts as free and
  // comes back unchanged.
  EXPECT_EQ(*db_agent_unique_name(lock, "recepție"), "recepție");
  auto names = db_agent_names(lock);
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names->size(), 2u);
}

TEST_F(AgentStore, ProviderUsageCountsEachAgentOncePerProvider) {
  EXPECT_TRUE(agents_provider_usage(conn_)->empty());
  AgentInput one = agent_minimal("Unu");
  one.stt.provider = one.tts.provider = "openai";
  LanguageProfile p;
  p.language = AgentLanguage::en_US;
  p.stt.provider = p.tts.provider = "openai";
  one.languages = {p};
  // gladia is named only as a fallback and is missing from the expected map, so fallbacks aren't
  // counted as usage.
  one.fallbacks.stt = StageConfig{StageKind::cloud, "gladia", "m", std::nullopt};
  insert("a1", one);
  AgentInput two = agent_minimal("Doi");
  // An empty provider isn't skipped; it is counted under the empty key.
  two.llm.provider = "";
  insert("a2", two);
  auto usage = agents_provider_usage(conn_);
  ASSERT_TRUE(usage.ok());
  // The first agent names openai in several stages and again in its language profile, yet adds
  // only 1. The second adds 1 each for deepgram, elevenlabs and the empty name.
  const std::map<std::string, std::uint32_t> want{{"", 1}, {"deepgram", 1}, {"elevenlabs", 1}, {"openai", 1}};
  EXPECT_EQ(*usage, want);
}

TEST_F(AgentStore, LockedWrappersReturnTheLockError) {
  DbLock lock(std::move(conn_));
  ASSERT_TRUE(db_agent_insert_locked(lock, "a1", agent_minimal("Ana")).ok());
  EXPECT_EQ(db_agent_get_locked(lock, "a1")->input.name, "Ana");
  EXPECT_EQ(db_agent_get_locked_str(lock, "zz").error().code, "not_found");
  EXPECT_TRUE(db_agent_update_locked(lock, "a1", agent_minimal("Bianca")).ok());
  EXPECT_EQ(db_agents_list(lock)->front().input.name, "Bianca");
  // The minimal agent has a different provider in each of its three stages, which gives three
  // entries.
  EXPECT_EQ(db_agents_provider_usage_locked(lock)->size(), 3u);
  EXPECT_EQ(*db_agent_copy_name_locked(lock, "Bianca"), "Bianca (copy)");
  EXPECT_TRUE(db_agent_set_status(lock, "a1", AgentStatus::paused).ok());
  EXPECT_TRUE(db_agent_delete(lock, "a1").ok());
  EXPECT_TRUE(db_agents_list(lock)->empty());
}

}  // namespace
}  // namespace corvane::db::testing
