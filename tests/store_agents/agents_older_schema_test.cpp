// Databases written by older versions: without the `languages` column
// (before migration 22) and without the `knowledge_access` table (before
// migration 6), the store reads and writes what the schema holds.
#include <gtest/gtest.h>

#include "db/agents.hpp"
#include "db/migrations.hpp"
#include "store_agents/agent_fixture.hpp"

namespace corvane::db::testing {
namespace {

// Opens database files at schema versions 5 and 21 and runs the agent store's insert, get, update,
// list and delete against them, so fields without a column or table must read back empty instead
// of failing the call. The last test inserts at version 5 and then migrates the same connection,
// so the order of insert, migration and read is what it checks. Each test uses its own file name.
class OlderSchema : public AgentDb {};

TEST_F(OlderSchema, WithoutTheLanguagesColumn) {
  Connection c = open_at_version(21, "v21.sqlite");
  EXPECT_FALSE(*agents_has_languages_column(c));
  EXPECT_FALSE(*agents_knowledge_table_missing(c));
  // A row written by that version, with its own defaults.
  exec(c, "INSERT INTO agents (id, name, stt, llm, tts, created_at, updated_at) VALUES ('old', 'Vechi', "
          "'{\"kind\":\"cloud\",\"provider\":\"p\",\"model\":\"m\",\"voice\":null}', "
          "'{\"kind\":\"local\",\"provider\":\"p\",\"model\":\"m\",\"voice\":null}', "
          "'{\"kind\":\"cloud\",\"provider\":\"p\",\"model\":\"m\",\"voice\":null}', 1, 2)");
  auto old = agents_get(c, "old");
  ASSERT_TRUE(old.ok()) << old.error().text();
  EXPECT_EQ(old->input.name, "Vechi");
  // The column isn't there to read, so the list comes back empty and the row stays readable.
  EXPECT_TRUE(old->input.languages.empty());
  EXPECT_EQ(old->input.after_call, AfterCall{});
  // The mode is derived from the stages: cloud, local and cloud are mixed, which gives hybrid.
  EXPECT_EQ(old->mode, EngineMode::hybrid);
  EXPECT_EQ(old->created_at, 1);
  EXPECT_EQ(old->updated_at, 2);

  AgentInput full = agent_full("Nou");
  auto stored = agents_insert(c, "a1", full);
  ASSERT_TRUE(stored.ok()) << stored.error().text();
  // agent_full sets languages, but version 21 has nowhere to keep them. The save still succeeds
  // and the returned record shows what was stored, not what was sent.
  EXPECT_TRUE(stored->input.languages.empty());
  auto updated = agents_update(c, "a1", full);
  ASSERT_TRUE(updated.ok()) << updated.error().text();
  EXPECT_TRUE(updated->input.languages.empty());
  EXPECT_EQ(agents_list(c)->size(), 2u);
}

TEST_F(OlderSchema, WithoutTheKnowledgeTable) {
  Connection c = open_at_version(5, "v5.sqlite");
  EXPECT_TRUE(*agents_knowledge_table_missing(c));
  AgentInput full = agent_full("Nou");
  full.knowledge_doc_ids = {"d9", "d1"};
  auto stored = agents_insert(c, "a1", full);
  ASSERT_TRUE(stored.ok()) << stored.error().text();
  // Without the rules table the sent list is kept as it is: d9 stays before d1, and neither needs
  // a row in documents.
  EXPECT_EQ(stored->input.knowledge_doc_ids, (std::vector<std::string>{"d9", "d1"}));
  EXPECT_TRUE(stored->input.knowledge_access.empty());
  EXPECT_TRUE(stored->input.languages.empty());
  EXPECT_EQ(scalar(c, "SELECT knowledge_doc_ids FROM agents"), "[\"d9\",\"d1\"]");

  full.knowledge_doc_ids = {"d2"};
  auto updated = agents_update(c, "a1", full);
  ASSERT_TRUE(updated.ok()) << updated.error().text();
  EXPECT_EQ(updated->input.knowledge_doc_ids, std::vector<std::string>{"d2"});
  EXPECT_TRUE(agents_delete(c, "a1").ok());
}

// The same rows after the migrations: the rules stand in for the old list.
TEST_F(OlderSchema, MigratedRowsReadInRulesMode) {
  Connection c = open_at_version(5, "up.sqlite");
  exec(c, "INSERT INTO documents (id, name, kind, source, status, created_at, updated_at) "
          "VALUES ('d1', 'a', 'txt', '', 'indexed', 1, 1)");
  ASSERT_TRUE(agents_insert(c, "a1", [] {
                AgentInput a = agent_minimal("Ana");
                a.knowledge_doc_ids = {"d1", "gone"};
                return a;
              }()).ok());
  ASSERT_TRUE(migrate_to(c, 23).ok());
  auto r = agents_get(c, "a1");
  ASSERT_TRUE(r.ok()) << r.error().text();
  // "gone" has no row in documents, so only d1 becomes a rule and only d1 is read back.
  EXPECT_EQ(r->input.knowledge_doc_ids, std::vector<std::string>{"d1"});
  ASSERT_EQ(r->input.knowledge_access.size(), 1u);
  EXPECT_EQ(r->input.knowledge_access[0].node_id, "d1");
}

}  // namespace
}  // namespace corvane::db::testing
