// Reading agent rows: strict columns make a row unreadable, tolerant ones
// fall back to defaults, and the mode comes from the three stages.
#include <gtest/gtest.h>

#include "db/agents.hpp"
#include "db/agents_row.hpp"
#include "store_agents/agent_fixture.hpp"

namespace corvane::db::testing {
namespace {

// Stores one full agent, then overwrites single columns with raw text and reads the row back
// through agents_get and agents_list. This separates columns whose bad content gives a "db" error
// from those that fall back to a default. Other tests check the advanced column's writer against
// its two readers and the mode derived from the stage kinds.
class AgentRows : public AgentDb {
 protected:
  void SetUp() override {
    AgentDb::SetUp();
    auto r = agents_insert(conn_, "a1", agent_full("Ana"));
    ASSERT_TRUE(r.ok()) << r.error().text();
  }
  // The column name is joined into the SQL because a name can't be bound; only the value goes
  // through ?1. There is no WHERE, so every agent row changes, which here means the one row from
  // SetUp.
  void set(const std::string& column, const std::string& value) {
    auto st = conn_.execute("UPDATE agents SET " + column + " = ?1", value);
    ASSERT_TRUE(st.ok()) << st.error().text();
  }
};

TEST_F(AgentRows, OlderAdvancedObjectsReadWithDefaults) {
  struct Case {
    const char* advanced;
    bool readable;
  };
  // In the repeated-member case the first after_call has enabled true and the second is an empty
  // object. The last one wins, so the result equals a default AfterCall.
  const Case cases[] = {
      {"{}", true},                                             // the schema's default
      {R"({"vad_sensitivity":0.5})", true},                     // written before after_call existed
      {R"({"after_call":{"enabled":"yes"},"fallbacks":null})", true},  // wrong shape, null
      {R"({"after_call":[1],"fallbacks":{"stt":7}})", true},
      {"[]", true},                                             // the array form
      {R"({"after_call":{"enabled":true},"after_call":{}})", true},  // a repeated member: the last
      {"not json", false},                                      // advanced itself is strict
  };
  for (const auto& c : cases) {
    set("advanced", c.advanced);
    auto r = agents_get(conn_, "a1");
    ASSERT_EQ(r.ok(), c.readable) << c.advanced;
    if (!r.ok()) {
      EXPECT_EQ(r.error().code, "db");
      continue;
    }
    // SetUp stored a full agent, and set replaced its whole advanced text, so nothing of the
    // earlier settings may show through.
    EXPECT_EQ(r->input.after_call, AfterCall{}) << c.advanced;
    EXPECT_EQ(r->input.fallbacks, StageFallbacks{}) << c.advanced;
  }
}

TEST_F(AgentRows, AfterCallAndFallbacksRoundTripThroughAdvanced) {
  AgentInput a = agent_full("Ana");
  // A fallback with a voice makes the optional field part of the round trip.
  a.fallbacks.tts = StageConfig{StageKind::local, "local_piper", "x", std::string("v")};
  auto text = agents_advanced_column(a);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(agents_read_after_call(*text), a.after_call);
  EXPECT_EQ(agents_read_fallbacks(*text), a.fallbacks);
  EXPECT_EQ(agents_read_fallbacks("[]"), StageFallbacks{});
}

TEST_F(AgentRows, StrictColumnsFailTheRowAndEveryList) {
  // Several values are valid JSON of the wrong shape, such as an object where tools needs an
  // array, and must fail just like broken JSON.
  const std::pair<const char*, const char*> bad[] = {
      {"stt", "{not json"},  {"llm", "[]"},       {"tools", "{}"},       {"webhooks", "7"},
      {"privacy", "7"},      {"mcp_servers", "{"}, {"languages", "{}"},  {"color", "purple"},
      {"status", "sleeping"}, {"language", "fr-FR"},
  };
  for (const auto& [column, value] : bad) {
    SCOPED_TRACE(column);
    exec(conn_, "PRAGMA ignore_check_constraints = ON");  // status and language have CHECKs
    // Each bad value is undone before the next, so a failure can only come from the column under
    // test.
    exec(conn_, "SAVEPOINT bad");
    set(column, value);
    auto one = agents_get(conn_, "a1");
    ASSERT_FALSE(one.ok());
    EXPECT_EQ(one.error().code, "db");
    // One unreadable row fails the whole list; it isn't skipped.
    auto all = agents_list(conn_);
    ASSERT_FALSE(all.ok());
    EXPECT_EQ(all.error().code, "db");
    // ROLLBACK TO undoes the change but leaves the savepoint open, so RELEASE is needed to close
    // it.
    exec(conn_, "ROLLBACK TO bad; RELEASE bad");
  }
  auto fine = agents_get(conn_, "a1");
  EXPECT_TRUE(fine.ok()) << fine.error().text();
}

TEST_F(AgentRows, TolerantColumnsAndAuto) {
  exec(conn_, "DROP TABLE knowledge_access");  // the column's own list is read
  set("knowledge_doc_ids", "{\"d\":1}");
  set("language", "auto");
  auto r = agents_get(conn_, "a1");
  ASSERT_TRUE(r.ok()) << r.error().text();
  // An object in place of the array reads as an empty list, not as an error.
  EXPECT_TRUE(r->input.knowledge_doc_ids.empty());
  EXPECT_EQ(r->input.language, AgentLanguage::auto_);
}

TEST_F(AgentRows, ModeComesFromTheThreeStages) {
  struct Case {
    StageKind stt, llm, tts;
    EngineMode mode;
  };
  // One stage that differs is enough for hybrid: local, cloud, local. The other two modes need all
  // three stages to agree.
  const Case cases[] = {
      {StageKind::local, StageKind::cloud, StageKind::local, EngineMode::hybrid},
      {StageKind::local, StageKind::local, StageKind::local, EngineMode::local},
      {StageKind::cloud, StageKind::cloud, StageKind::cloud, EngineMode::cloud},
  };
  for (const auto& c : cases) {
    AgentInput a = agent_minimal("M");
    a.stt.kind = c.stt;
    a.llm.kind = c.llm;
    a.tts.kind = c.tts;
    auto r = agents_update(conn_, "a1", a);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->mode, c.mode);
  }
}

}  // namespace
}  // namespace corvane::db::testing
