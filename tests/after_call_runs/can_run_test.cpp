// Which agent an after-call run works with, and whether a manual run of a
// call may start (as the call detail shows it).
#include <gtest/gtest.h>

#include "db/calls.hpp"
#include "db/turns.hpp"
#include "engine/after_call/queue.hpp"
#include "engine/after_call/store.hpp"
#include "world.hpp"

namespace corvane::after_call_testing {
namespace {

// A missing call fails the test but does not stop it: the caller goes on with an empty record, so
// later failures in the same test may only follow from this one.
CallRecord stored_call(RunsWorld& w, const std::string& id) {
  auto call = db::db_call_get(*w.app->db, id);
  EXPECT_TRUE(call) << id;
  return call ? call.value() : CallRecord{};
}

// Loads the call and its turns first and hands them to the check, which gets the connection for
// what it looks up itself. If the turns can't be read, the check sees an empty list.
Result<AgentInput> can_run(RunsWorld& w, const std::string& id) {
  auto turns = db::db_call_turns(*w.app->db, id);
  EXPECT_TRUE(turns);
  const CallRecord call = stored_call(w, id);
  return db::with_db(*w.app->db, [&](db::Connection& c) {
    return engine::after_call_can_run(c, call, turns ? turns.value() : std::vector<CallTurn>{});
  });
}

// The agent is looked up by the id on the call, and the stored configuration counts only when that
// gives nothing. The two names differ so that the result shows which one was taken.
TEST(ResolveAgent, TheLiveAgentBeforeTheStoredOne) {
  RunsWorld w;
  w.put_agent("a1", after_call_agent("Live"));
  w.add_call({.id = "live", .started_at = 1, .agent_id = "a1"});
  // Deleting an agent clears the agent of its calls.
  w.add_call({.id = "gone", .started_at = 2, .agent_id = "a2"});
  w.sql("DELETE FROM agents WHERE id = 'a2'");
  // This call never had an agent id, unlike "gone", which lost its agent later. Both must end at
  // the fallback.
  w.add_call({.id = "none", .started_at = 3});
  const AgentInput stored = after_call_agent("Stored");
  auto name = [&](const std::string& id, std::optional<AgentInput> fallback) {
    const CallRecord call = stored_call(w, id);
    auto a = db::with_db(*w.app->db, [&](db::Connection& c) -> Result<std::optional<AgentInput>> {
      return engine::after_call_resolve_agent(c, call, fallback);
    });
    EXPECT_TRUE(a);
    return a && a.value() ? a.value()->name : std::string("<none>");
  };
  EXPECT_EQ(name("live", stored), "Live");
  EXPECT_EQ(name("gone", stored), "Stored");
  // With neither a live agent nor a stored one the lookup still succeeds and holds no agent, so
  // that case is not an error at this level.
  EXPECT_EQ(name("gone", std::nullopt), "<none>");
  EXPECT_EQ(name("none", stored), "Stored");
}

// One broken condition per case: arrange changes either rows through the world or the agent that
// is saved after it.
struct RefusalCase {
  const char* name;
  std::function<void(RunsWorld&, AgentInput&)> arrange;
  const char* message;
};

class CanRunRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CanRunRefusalTest, RefusedWithItsReason) {
  RunsWorld w;
  // Agent, call and turns start out in a state meant to run, so the refusal can be put down to the
  // one thing the case changes.
  AgentInput agent = after_call_agent();
  w.add_call({.id = "c1", .started_at = 5, .agent_id = "a1"});
  w.add_turn("c1", 0, "Bună ziua", "agent");
  w.add_turn("c1", 1, "Vreau o programare");
  GetParam().arrange(w, agent);
  // Saved after arrange, because a case may have edited the agent. For agent_gone this brings
  // nothing back: the call's own agent_id is NULL by then.
  w.update_agent("a1", agent);
  auto r = can_run(w, "c1");
  ASSERT_FALSE(r);
  // Every refusal in the table has the same code, so only the message tells the reasons apart.
  EXPECT_EQ(r.error().code, "invalid_input");
  EXPECT_EQ(r.error().message, GetParam().message);
  // The call detail shows the same answer.
  auto detail = db::db_call_detail(*w.app->db, "c1", engine::after_call_detail_reads());
  ASSERT_TRUE(detail);
  EXPECT_FALSE(detail.value().after_call_runnable);
}

// Blank text counts as none: the instruction "\n  " is refused, and so is a caller whose turns are
// only spaces. In caller_silent the agent's "Bună ziua" is still there, so the words of the agent
// alone do not make a transcript.
INSTANTIATE_TEST_SUITE_P(
    Table, CanRunRefusalTest,
    ::testing::Values(
        RefusalCase{"live", [](RunsWorld& w, AgentInput&) { w.sql("UPDATE calls SET status = 'live'"); },
                    "Apelul e încă în desfășurare."},
        RefusalCase{"agent_gone",
                    [](RunsWorld& w, AgentInput&) { w.sql("UPDATE calls SET agent_id = NULL"); },
                    "Agentul apelului nu mai există."},
        RefusalCase{"off", [](RunsWorld&, AgentInput& a) { a.after_call.enabled = false; },
                    "Pornește „După apel” în editorul agentului ca să-l poți rula."},
        RefusalCase{"no_instruction", [](RunsWorld&, AgentInput& a) { a.after_call.instructions = "\n  "; },
                    "Scrie instrucțiunea „După apel” în editorul agentului ca să-l poți rula."},
        RefusalCase{"privacy", [](RunsWorld&, AgentInput& a) { a.privacy.no_personal_data = true; },
                    "Agentul are „Fără date personale”: convorbirea nu se păstrează, deci „După apel” nu poate rula."},
        RefusalCase{"caller_silent",
                    [](RunsWorld& w, AgentInput&) { w.sql("UPDATE call_turns SET text = '  ' WHERE role = 'caller'"); },
                    "Apelul nu are transcriere: nu e nimic de procesat după apel."}),
    [](const auto& info) { return std::string(info.param.name); });

// The row is written as live from the start here, with a caller turn that has text, and the answer
// must match the table's case where an existing call is switched to live.
TEST(CanRun, ALiveCallIsRefusedEvenWhenEverythingElseIsSet) {
  RunsWorld w;
  w.add_call({.id = "c1", .started_at = 5, .status = "live", .agent_id = "a1"});
  w.add_turn("c1", 0, "Vreau o programare");
  auto r = can_run(w, "c1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Apelul e încă în desfășurare.");
}

// The call has no agent id, so the only configuration to be found is the JSON in the agent column
// of its earlier run. Without that row the call would be refused as in agent_gone.
TEST(CanRun, TheStoredConfigurationStandsInForADeletedAgent) {
  RunsWorld w;
  w.add_call({.id = "c1", .started_at = 5});
  w.add_turn("c1", 0, "Vreau o programare");
  w.sql("INSERT INTO after_call_runs (call_id, run, status, agent, created_at, updated_at) "
        "VALUES ('c1', 1, 'done', ?1, 1, 1)",
        {json::to_text(after_call_agent("Stored"))});
  auto r = can_run(w, "c1");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r.value().name, "Stored");
  // The detail must apply the same fallback to the stored configuration, or it would show a call
  // as not runnable that can_run accepts.
  auto detail = db::db_call_detail(*w.app->db, "c1", engine::after_call_detail_reads());
  ASSERT_TRUE(detail);
  EXPECT_TRUE(detail.value().after_call_runnable);
}

}  // namespace
}  // namespace corvane::after_call_testing
