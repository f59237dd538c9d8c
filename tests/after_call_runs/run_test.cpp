// One queued after-call run carried out against the scripted chat peer and
// tool server: the claim, the checks that skip it, dry runs of test calls,
// the answer with its cost and tokens, the 300-second limit, and the rows a
// failure after the claim leaves closed.
#include <gtest/gtest.h>

#include <stdexcept>

#include "after_call_agent/world.hpp"
#include "common/peer_run.hpp"
#include "db/turns.hpp"
#include "engine/after_call/queue.hpp"
#include "engine/after_call/run.hpp"
#include "engine/after_call/store.hpp"
#include "engine/session/reply.hpp"
#include "i18n/language.hpp"
#include "base/log.hpp"

namespace corvane::after_call_agent_test {
namespace {

using namespace std::chrono_literals;

// ---- dry or not -------------------------------------------------------------------

TEST(AfterCallDry, TestCallsFollowRunOnTestsUnlessStartedByHand) {
  // Only on_tests sets the flag. off_tests keeps the default, which the table below expects to
  // mean that test calls run dry.
  AgentInput on_tests;
  on_tests.after_call.run_on_tests = true;
  AgentInput off_tests;
  struct Case {
    CallSource source;
    // A null agent means no configuration is known. It counts as not opted in, so a test call with
    // it is dry while a twilio call is not.
    const AgentInput* agent;
    bool manual;
    bool dry;
  };
  // The rule has three parts: twilio and sip calls are never dry, a manual start is never dry even
  // with the flag off, and a test call started automatically is dry unless its agent opted in.
  const Case cases[] = {
      {CallSource::twilio, &off_tests, false, false},    {CallSource::sip, &off_tests, false, false},
      {CallSource::twilio, nullptr, false, false},       {CallSource::test_voice, &off_tests, false, true},
      {CallSource::test_chat, &off_tests, false, true},  {CallSource::test_voice, &on_tests, false, false},
      {CallSource::test_chat, &on_tests, false, false},  {CallSource::test_chat, nullptr, false, true},
      {CallSource::test_chat, &off_tests, true, false},  {CallSource::test_voice, &off_tests, true, false},
      {CallSource::sip, &off_tests, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine::after_call_run_is_dry(c.source, c.manual, c.agent), c.dry)
        << json::enum_text(c.source) << " manual " << c.manual << " agent " << (c.agent ? "yes" : "no");
  }
}

// ---- the run ----------------------------------------------------------------------

class AfterCallRun : public ::testing::Test {
 protected:
  // The default script holds a plain text answer and no tool call, so a run has nothing to carry
  // out after the model replies. Derived fixtures pass their own script.
  explicit AfterCallRun(WorldOptions options = {{{{"text", "Am notat programarea."}}}})
      : world(std::move(options)) {
    world.add_call("c1", {"Vreau o programare marți."});
  }
  // The interface language is set through a free function and outlives a test. It goes back to
  // Romanian because the messages compared here are Romanian.
  ~AfterCallRun() override { ui_language_set(UiLanguage::Ro); }

  // A pending run 1 of c1 with `agent` stored as the call's agent.
  void queue(const AgentInput& agent, bool manual = false) {
    // The agent is stored twice: split over the columns of its agents row here, and whole as JSON
    // in the run row below. A test can then delete the first and still have the second.
    world.exec("INSERT INTO agents (id, name, status, stt, llm, tts, advanced, privacy, created_at, updated_at) "
               "VALUES ('a1', 'Ana', 'active', '{}', ?1, '{}', ?2, ?3, 0, 0)",
               {json::to_text(agent.llm), std::string(R"({"after_call":)") + json::to_text(agent.after_call) + "}",
                json::to_text(agent.privacy)});
    // The agents row has to exist before the call can point at it.
    world.exec("UPDATE calls SET agent_id = 'a1' WHERE id = 'c1'");
    // The row is written by plain SQL, so no check made at queueing time applies. That is how a
    // disabled or blank agent reaches the checks made when the run executes.
    world.exec("INSERT INTO after_call_runs (call_id, run, agent_id, status, agent, manual, created_at, updated_at) "
               "VALUES ('c1', 1, 'a1', 'pending', ?1, ?2, 1000, 1000)",
               {json::to_text(agent), std::int64_t{manual ? 1 : 0}});
  }
  // Only the call id is passed. Which run of the call gets executed is decided by the code under
  // test, from the row that is pending.
  void execute() { world.run(engine::after_call_execute(world.services(), "c1")); }
  // `column` is spliced into the SQL, since a column cannot be a bound parameter. Tests use this
  // to pass whole expressions, such as "status || dry || manual", and check several columns in one
  // comparison.
  std::string col(const std::string& column, int run = 1) {
    return world.scalar("SELECT " + column + " FROM after_call_runs WHERE call_id = 'c1' AND run = ?1",
                        {std::int64_t{run}});
  }
  std::size_t events() {
    std::lock_guard lock(world.events_mu);
    return world.events.size();
  }
  // Statuses in order of arrival, copied under the lock because events are added while the
  // runtime's threads work.
  std::vector<std::string> statuses() {
    std::lock_guard lock(world.events_mu);
    std::vector<std::string> out;
    for (const auto& e : world.events) out.push_back(e["item"]["status"].get<std::string>());
    return out;
  }

  World world;
};

TEST_F(AfterCallRun, AnAnswerWithoutToolsEndsDoneWithItsModelTokensAndCost) {
  Settings s = app_state_settings(*world.state);
  // The model's own rate wins over the provider's "*".
  s.pricing = {PriceRate{"local_openai", "*", PipelineStage::llm, PriceUnit::input_mtok, 1.0},
               PriceRate{"local_openai", "m1", PipelineStage::llm, PriceUnit::input_mtok, 3.0},
               PriceRate{"local_openai", "", PipelineStage::llm, PriceUnit::output_mtok, 0.7}};
  // The prices must be saved before the run executes, because the cost is worked out during the
  // run and stored in its row.
  ASSERT_TRUE(app_state_save_settings(*world.state, s));
  queue(agent_with("Notează programarea."));
  // The capture has to exist before the run starts, or the closing log line would be missed.
  log::Capture cap;
  execute();
  EXPECT_EQ(col("status"), "done");
  EXPECT_EQ(col("answer"), "Am notat programarea.");
  EXPECT_EQ(col("error"), "");
  EXPECT_EQ(col("provider || '/' || model"), "local_openai/m1");
  EXPECT_EQ(col("dry"), "0");
  const std::int64_t in = std::stoll(col("input_tokens"));
  const std::int64_t out = std::stoll(col("output_tokens"));
  // The counts come from the run and are not fixed here, so they must be above zero. With both at
  // 0 the cost check below would compare 0 with 0 and prove nothing.
  EXPECT_GT(in, 0);
  EXPECT_GT(out, 0);
  // Rates are per million tokens, so tokens times rate gives millionths, rounded to a whole number
  // before the division. With 120 in and 11 out: 360 + 7.7 = 367.7, rounded to 368, stored as
  // 0.000368. Had the "*" rate of 1.0 won, the sum would be 127.7.
  const double expected = std::round((in * 3.0 + out * 0.7)) / 1'000'000.0;
  EXPECT_DOUBLE_EQ(std::stod(col("CAST(cost_usd AS TEXT)")), expected);
  EXPECT_NE(col("finished_at"), "");
  // Announced at the start and at the finish (the prompt in between).
  const auto seen = statuses();
  // This must be an ASSERT: front() and back() on an empty vector are undefined.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), "running");
  EXPECT_EQ(seen.back(), "done");
  std::size_t lines = 0;
  for (const auto& r : cap.records())
    lines += r.target == "corvane_lib::engine::after_call" && r.text == "după apel c1: Done, 0 instrumente cerute";
  // Exactly one closing line, so a run that logged its end twice fails too.
  EXPECT_EQ(lines, 1u);
}

TEST_F(AfterCallRun, ACloudStageWithoutAPriceLeavesTheCostUnknown) {
  queue(agent_with("Notează programarea."));
  execute();
  EXPECT_EQ(col("status"), "done");
  // NULL and not 0: an unknown cost must stay distinct from a free run. The missing price does not
  // keep the run from ending done.
  EXPECT_EQ(col("cost_usd IS NULL"), "1");
}

TEST_F(AfterCallRun, ATestCallOfAnAgentNotRunOnTestsRunsDry) {
  world.exec("UPDATE calls SET source = 'test_chat'");
  queue(agent_with("Notează programarea."));
  log::Capture cap;
  execute();
  // Reads as status done, dry 1, manual 0.
  EXPECT_EQ(col("status || dry || manual"), "done10");
  bool found = false;
  for (const auto& r : cap.records()) found |= r.text == "după apel c1: Done, 0 instrumente cerute (fără efecte)";
  EXPECT_TRUE(found);
}

TEST_F(AfterCallRun, TheSameTestCallStartedByHandRunsWithEffects) {
  world.exec("UPDATE calls SET source = 'test_voice'");
  // Started by hand, which outranks the agent's setting for test calls.
  queue(agent_with("Notează programarea."), true);
  execute();
  // Reads as status done, dry 0, manual 1.
  EXPECT_EQ(col("status || dry || manual"), "done01");
}

TEST_F(AfterCallRun, ARowNoLongerPendingIsLeftAloneWithoutAnEvent) {
  queue(agent_with("Notează programarea."));
  // Puts the row in the state it has once another execution has claimed it. The odd start time 7
  // serves as a marker.
  world.exec("UPDATE after_call_runs SET status = 'running', started_at = 7");
  execute();
  // The 7 is still there, so the refused claim did not write its own start time over the first
  // one.
  EXPECT_EQ(col("status || started_at"), "running7");
  EXPECT_EQ(events(), 0u);
  EXPECT_TRUE(world.chat_requests().empty());
}

struct SkipCase {
  const char* name;
  // Changes the agent before it is stored, so the agents row and the run's own copy both carry the
  // edit.
  std::function<void(AgentInput&)> edit;
  const char* reason;
  const char* message;
};

// WithParamInterface is added because AfterCallRun already derives from ::testing::Test.
// TestWithParam would bring in a second Test base.
class AfterCallSkip : public AfterCallRun, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(AfterCallSkip, TheCheckAtRunTimeSkipsWithItsReason) {
  AgentInput agent = agent_with("Notează programarea.");
  GetParam().edit(agent);
  queue(agent);
  execute();
  EXPECT_EQ(col("status"), "skipped");
  EXPECT_EQ(col("skip_reason"), GetParam().reason);
  EXPECT_EQ(col("error"), GetParam().message);
  EXPECT_NE(col("finished_at"), "");
  EXPECT_TRUE(world.chat_requests().empty());
  // One event only: a skipped run is never announced as running.
  EXPECT_EQ(statuses(), std::vector<std::string>{"skipped"});
}

// The blank instruction is made of whitespace alone, which must count as no instruction. The names
// become part of the test names, so they have to be unique and limited to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, AfterCallSkip,
    ::testing::Values(SkipCase{"turned_off_after_queueing", [](AgentInput& a) { a.after_call.enabled = false; },
                               "disabled", "„După apel” e oprit pentru acest agent."},
                      SkipCase{"blank_instruction", [](AgentInput& a) { a.after_call.instructions = " \n\t "; },
                               "no_instructions", "Nu e scrisă nicio instrucțiune: modelul n-ar ști ce să facă."},
                      SkipCase{"privacy", [](AgentInput& a) { a.privacy.no_personal_data = true; }, "privacy",
                               "Agentul are „Fără date personale”."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AfterCallRun, ADeletedAgentRunsOnItsStoredConfigurationOrIsSkipped) {
  queue(agent_with("Notează programarea."));
  // The run row keeps its JSON copy of the agent, which is all the execution has left to work
  // with.
  world.exec("DELETE FROM agents WHERE id = 'a1'");
  execute();
  EXPECT_EQ(col("status"), "done");
  // Without a stored configuration there is nothing to run with.
  world.exec("INSERT INTO after_call_runs (call_id, run, status, created_at, updated_at) "
             "VALUES ('c1', 2, 'pending', 2000, 2000)");
  // Run 1 is done by now, so this call takes run 2, whose agent column is NULL.
  execute();
  EXPECT_EQ(col("status", 2), "skipped");
  EXPECT_EQ(col("skip_reason", 2), "agent_missing");
  EXPECT_EQ(col("error", 2), "Agentul apelului nu mai există.");
}

TEST_F(AfterCallRun, AFailedMemoryReadClosesTheRunAsAnError) {
  queue(agent_with("Notează programarea."));
  // Run 2 is queued; a step of run 1 cannot be read back.
  world.exec("UPDATE after_call_runs SET run = 2");
  world.exec("INSERT INTO after_call_runs (call_id, run, status, created_at, updated_at) VALUES ('c1', 1, 'done', 1, 1)");
  // A step index of -1 cannot be read back, and the error text is expected to name that value. It
  // belongs to run 1, so run 2 fails on what an earlier run left behind, not on its own data.
  world.exec("INSERT INTO after_call_steps (call_id, run, idx, tool, status, started_at) "
             "VALUES ('c1', 1, -1, 'crm', 'succeeded', 5)");
  execute();
  EXPECT_EQ(col("status", 2), "error");
  EXPECT_NE(col("error", 2).find("-1"), std::string::npos) << col("error", 2);
  EXPECT_EQ(col("finished_at IS NOT NULL", 2), "1");
  // The failure comes before the model is asked anything, so no request is spent on a run that
  // cannot go on.
  EXPECT_TRUE(world.chat_requests().empty());
  // Nothing is left running: a manual run of the call may start.
  world.exec("UPDATE agents SET status = 'active'");
  auto detail = db::db_call_detail(*world.state->db, "c1", engine::after_call_detail_reads());
  ASSERT_TRUE(detail);
  EXPECT_TRUE(detail.value().after_call_runnable);
}

// An MCP caller whose tool list throws.
class ThrowingCaller final : public engine::McpToolCaller {
 public:
  // Connecting succeeds, so the failure can only come from listing the tools.
  boost::asio::awaitable<Connected> connect(std::string, runtime::TimePoint, std::uint8_t) override {
    co_return Connected{};
  }
  boost::asio::awaitable<Result<std::vector<McpToolInfo>>> refresh_tools(std::string) override {
    throw std::runtime_error("the MCP client broke");
    // Never reached, but needed: a co_return makes this function a coroutine. Without it the
    // exception would leave at the call itself and not when the result is awaited.
    co_return std::vector<McpToolInfo>{};
  }
};

TEST_F(AfterCallRun, AnExceptionAfterTheClaimClosesTheRunWithItsMessage) {
  world.add_mcp_server("s1", "Docs");
  AgentMcpServer link;
  link.server_id = "s1";
  link.allowed_tools = {"search"};
  queue(agent_with("Caută.", {link}));
  engine::session_tool_resources_install(nullptr, std::make_shared<ThrowingCaller>());
  execute();
  EXPECT_EQ(col("status"), "error");
  // The exception's own text becomes the stored error. execute() returns normally, so the
  // exception does not escape the run.
  EXPECT_EQ(col("error"), "the MCP client broke");
  EXPECT_EQ(statuses().back(), "error");
}

class AfterCallHeldRun : public AfterCallRun {
 protected:
  // The pause of 600000 ms is twice the 300-second limit, so the answer cannot arrive before the
  // deadline.
  AfterCallHeldRun() : AfterCallRun(WorldOptions{{{{"text", "Prea târziu."}, {"pause_ms", 600000}}}}) {}
};

TEST_F(AfterCallHeldRun, TheTimeLimitEndsTheRunAndClosesItsOpenRound) {
  queue(agent_with("Notează programarea."));
  // Spawned and not run through execute(), because this thread must stay free to advance the clock
  // while the run waits.
  auto run = world.rt->spawn(engine::after_call_execute(world.services(), "c1"));
  // The peer holds the model's first answer: the run waits on its deadline.
  ASSERT_TRUE(testing::wait_until([&] { return world.chat_requests().size() == 1; }));
  // The round row must be open before time moves. Otherwise the run could end without one, and the
  // final count of 0 would pass for nothing.
  ASSERT_TRUE(testing::wait_until([&] {
    return world.scalar("SELECT COUNT(*) FROM after_call_rounds WHERE call_id = 'c1' AND finished_at IS NULL") == "1";
  }));
  // Lands exactly on the limit, so reaching 300 seconds is already enough to end the run.
  world.clock.advance(300s);
  run.wait();
  EXPECT_EQ(col("status"), "error");
  EXPECT_EQ(col("limit_hit"), "time");
  EXPECT_EQ(col("error"), "Rularea a depășit timpul maxim de 5 minute.");
  EXPECT_EQ(world.scalar("SELECT COUNT(*) FROM after_call_rounds WHERE call_id = 'c1' AND finished_at IS NULL"), "0");
}

class AfterCallToolRun : public AfterCallRun {
 protected:
  // The first answer asks for t_search once, and the next one is plain text that ends the run. The
  // id "s1" has to agree in the scripted server, the stored server and the agent's link.
  AfterCallToolRun()
      : AfterCallRun(WorldOptions{
            {{{"tool_calls", {{{"name", "t_search"}, {"arguments", {{"q", "marți"}}}}}}, {"times", 1}},
             {{"text", "Am terminat."}}},
            {{"s1", {{"tools", {tool_info("search")}}}}}}) {
    world.add_mcp_server("s1", "Docs");
    link.server_id = "s1";
    link.allowed_tools = {"search"};
  }
  AgentMcpServer link;
};

TEST_F(AfterCallToolRun, ADryRunAsksForTheToolButCallsNothing) {
  world.exec("UPDATE calls SET source = 'test_chat'");
  queue(agent_with("Caută programarea.", {link}));
  log::Capture cap;
  execute();
  EXPECT_EQ(col("status || dry"), "done1");
  // One step is recorded even though nothing was called. A second one would read "dry,dry".
  EXPECT_EQ(world.scalar("SELECT group_concat(status) FROM after_call_steps WHERE call_id = 'c1'"), "dry");
  // Other requests, such as listing the tools, are allowed in a dry run. Only tools/call may not
  // appear.
  for (const auto& r : world.tool_requests()) EXPECT_NE(r.value("method", ""), "tools/call") << r;
  bool found = false;
  // The 1 counts tools the model asked for, not tools carried out.
  for (const auto& r : cap.records()) found |= r.text == "după apel c1: Done, 1 instrumente cerute (fără efecte)";
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace corvane::after_call_agent_test
