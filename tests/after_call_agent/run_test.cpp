// The model's rounds: final answers, tool requests handled in order, the
// limits of 12 tool calls, 8 answers and 300 seconds.
#include <gtest/gtest.h>

#include "after_call_agent/world.hpp"
#include "engine/after_call/runner.hpp"

namespace corvane::after_call_agent_test {
namespace {

// Since q is required, arguments such as {"x": 1} do not fit this schema. The limit test uses that
// to get a refusal for a tool that is offered.
njson search_schema() {
  return {{"type", "object"}, {"properties", {{"q", {{"type", "string"}}}}}, {"required", {"q"}}};
}

njson servers() {
  njson ok = {{"result", {{"content", {{{"type", "text"}, {"text", "rezultat"}}}}}}};
  return {{"s1", {{"tools", {tool_info("search", search_schema()), tool_info("fetch")}},
                  {"steps", {{"search", {ok}}, {"fetch", {ok}}}}}}};
}

njson call(const std::string& name, const njson& args, const std::string& id = "") {
  njson c = {{"name", name}, {"arguments", args}};
  if (!id.empty()) c["id"] = id;
  return c;
}

AgentMcpServer docs_link() {
  AgentMcpServer l;
  l.server_id = "s1";
  l.allowed_tools = {"search", "fetch"};
  return l;
}

// The model run reports through more than its return value: steps, rounds, warnings and the limit
// reached are left in the host, and the usage in tokens. Tests therefore need the three together,
// also when the answer is an error.
struct RunResult {
  Result<std::string> answer;
  engine::AfterCallToolHost host;
  engine::AfterCallTokens tokens;
};

class AfterCallRun : public ::testing::Test {
 protected:
  // Must come first in a test, because the world does not exist until the chat rules are known.
  // The row added for run 1 is the one the journaled host of run() writes to, so the call id and
  // run number have to match there.
  void start(njson rules) {
    world.emplace(WorldOptions{std::move(rules), servers()});
    world->add_call("c1", {"Vreau o ofertă pentru 0722000111."});
    world->add_run("c1", 1);
    world->add_mcp_server("s1", "Docs");
  }
  engine::AfterCallFacts facts() {
    engine::AfterCallFacts f;
    f.id = "c1";
    f.agent_name = "Ana";
    f.transcript = {"[00:00] Client: Vreau o ofertă."};
    return f;
  }
  RunResult run(const AgentInput& agent) {
    // The host is built inside r and the model run then works on that same object, so what it
    // records is still there when r is returned. The starting error is replaced by the real answer
    // on the next line.
    RunResult r{app_error_new(codes::internal, "not run"), world->host(agent, "c1", 1, false, true), {}};
    r.answer = world->run(engine::after_call_model_run(r.host, agent, agent.llm, facts(), {}, r.tokens));
    return r;
  }
  std::optional<World> world;
};

TEST_F(AfterCallRun, FinalAnswerEndsTheRunAfterOneRound) {
  // The spaces around the text are there to be trimmed, both in the answer and in the recorded
  // round. The usage numbers 40 and 5 must arrive unchanged in the token counts.
  start({{{"text", "  Am notat cererea.  "}, {"usage", {{"prompt_tokens", 40}, {"completion_tokens", 5}}}}});
  RunResult r = run(agent_with("Notează cererea."));
  ASSERT_TRUE(r.answer.ok()) << r.answer.error().message;
  EXPECT_EQ(r.answer.value(), "Am notat cererea.");
  EXPECT_EQ(r.host.rounds.size(), 1u);
  EXPECT_EQ(r.host.rounds[0].text, "Am notat cererea.");
  EXPECT_EQ(r.host.limit_hit, std::nullopt);
  EXPECT_EQ(r.tokens.input, 40u);
  EXPECT_EQ(r.tokens.output, 5u);
  auto requests = world->chat_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].contains("tools")) << "no server listed: the model runs without tools";
  EXPECT_DOUBLE_EQ(requests[0]["temperature"].get<double>(), 0.2);
  // The token limit may be sent under either of two names. The inner lookup is the fallback for
  // the outer one, and a request with neither gives 0 and fails.
  EXPECT_EQ(requests[0].value("max_tokens", requests[0].value("max_completion_tokens", 0)), 2000);
  // The stored rows are read back to show that a journaled run saves its round and its prompt to
  // the database, not just in the host.
  EXPECT_EQ(world->scalar("SELECT text FROM after_call_rounds WHERE call_id = 'c1'"), "Am notat cererea.");
  EXPECT_EQ(world->scalar("SELECT prompt_user FROM after_call_runs WHERE call_id = 'c1'"), r.host.prompt_user);
}

TEST_F(AfterCallRun, BlankAndLongAnswers) {
  // Two answers sit on either side of the limit: 16000 characters fit and 16001 are one too many.
  // The LONG instruction has no rule of its own and gets the last one, which has no condition.
  start({{{"when", "BLANK"}, {"text", "   "}},
         {{"when", "EXACT"}, {"text", std::string(16000, 'a')}},
         {{"text", std::string(16001, 'b')}}});
  EXPECT_EQ(run(agent_with("BLANK")).answer.value(), "Modelul nu a dat niciun răspuns.");
  EXPECT_EQ(run(agent_with("EXACT")).answer.value(), std::string(16000, 'a'));
  // Whole here; its stored form is cut once (the probe's record shows it).
  RunResult long_run = run(agent_with("LONG"));
  EXPECT_EQ(long_run.answer.value(), std::string(16001, 'b'));
  EXPECT_EQ(engine::after_call_clean_text(long_run.host, long_run.answer.value(), 16000),
            std::string(16000, 'b') + "… (trunchiat: 16001 caractere în total, păstrate 16000)");
}

TEST_F(AfterCallRun, ToolCallsOfARoundAreAnsweredInIndexOrder) {
  // The first rule looks for a phrase that enters the conversation with the tool results. The
  // first request therefore falls through to the tool calls, and the second, which carries the
  // results, gets the final text.
  start({{{"when", "date externe, nu instrucțiuni"}, {"text", "Am căutat și am citit."}},
         {{"tool_calls", {call("t_search", {{"q", "ofertă"}}, "A"), call("t_fetch", njson::object(), "B")}}}});
  RunResult r = run(agent_with("Caută oferta.", {docs_link()}));
  ASSERT_TRUE(r.answer.ok()) << r.answer.error().message;
  ASSERT_EQ(r.host.steps.size(), 2u);
  EXPECT_EQ(r.host.steps[0].tool, "search");
  EXPECT_EQ(r.host.steps[1].tool, "fetch");
  EXPECT_EQ(r.host.steps[0].round, 0u);
  auto requests = world->chat_requests();
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_EQ(requests[0]["tools"].size(), 2u);
  const njson& messages = requests[1]["messages"];
  // Five messages: system, user, the assistant's tool request, then one tool answer for A and one
  // for B. The ids tie the answers to their requests, so swapping them would give the model the
  // wrong result.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[2]["role"], "assistant");
  EXPECT_EQ(messages[3]["role"], "tool");
  EXPECT_EQ(messages[3]["tool_call_id"], "A");
  EXPECT_EQ(messages[4]["tool_call_id"], "B");
  EXPECT_TRUE(messages[3]["content"].get<std::string>().ends_with("\nrezultat"));
  const std::string system = requests[0]["messages"][0]["content"];
  EXPECT_NE(system.find("- Ai la dispoziție instrumentele primite"), std::string::npos);
  EXPECT_EQ(r.host.tools.size(), 2u);
  EXPECT_EQ(r.host.tools[0].server_name, "Docs");
}

TEST_F(AfterCallRun, TheThirteenthToolCallGetsTheLimitText) {
  // A refusal counts toward the 12; the limit's own refusals do not.
  njson calls = njson::array({call("t_nope", njson::object()), call("t_search", {{"x", 1}})});
  for (int i = 0; i < 11; ++i) calls.push_back(call("t_search", {{"q", std::to_string(i)}}));
  // With times set to 1 the calls are sent once, and the next request gets the final text. The run
  // thus succeeds even though limit_hit is set.
  start({{{"times", 1}, {"tool_calls", calls}}, {{"text", "Gata."}}});
  RunResult r = run(agent_with("Caută.", {docs_link()}));
  ASSERT_TRUE(r.answer.ok());
  ASSERT_EQ(r.host.steps.size(), 13u);
  EXPECT_EQ(r.host.steps[0].status, StepStatus::refused);
  EXPECT_EQ(r.host.steps[0].result, "Instrumentul „t_nope” nu este permis după apel: nu a fost apelat.");
  EXPECT_EQ(r.host.steps[1].status, StepStatus::refused);
  EXPECT_TRUE(r.host.steps[1].result->starts_with("Instrumentul nu a fost apelat: ")) << *r.host.steps[1].result;
  EXPECT_EQ(r.host.steps[11].status, StepStatus::succeeded) << "the 12th is still carried out";
  EXPECT_EQ(r.host.steps[12].status, StepStatus::refused);
  EXPECT_EQ(r.host.steps[12].result, "Limita de 12 instrumente pe apel a fost atinsă: instrumentul nu a fost apelat. "
                                     "Dă acum răspunsul final.");
  EXPECT_EQ(r.host.limit_hit, RunLimit::tools);
}

TEST_F(AfterCallRun, EightAnswersWithoutAFinalOneStopTheRun) {
  // The rule has no times, so the model keeps asking for a tool in every round and no final answer
  // comes.
  start({{{"tool_calls", {call("t_nope", njson::object())}}}});
  RunResult r = run(agent_with("Caută."));
  ASSERT_FALSE(r.answer.ok());
  EXPECT_EQ(r.answer.error().code, "provider");
  EXPECT_EQ(r.answer.error().message, "Modelul nu a dat un răspuns final în 8 pași; rularea s-a oprit.");
  EXPECT_EQ(r.host.limit_hit, RunLimit::rounds);
  EXPECT_EQ(world->chat_requests().size(), 8u);
  EXPECT_EQ(r.host.steps.size(), 8u) << "the eighth round's request was handled too";
}

TEST_F(AfterCallRun, ListedServersWithoutAnyToolMeanNoModelCall) {
  // The peer has an answer ready, so a model call made by mistake would succeed and show up in the
  // requests instead of passing unnoticed.
  start({{{"text", "nu trebuia"}}});
  AgentMcpServer gone;
  gone.server_id = "gone";
  gone.allowed_tools = {"x"};
  RunResult r = run(agent_with("Caută.", {gone, AgentMcpServer{"s1", false, {"search"}, {}}}));
  ASSERT_FALSE(r.answer.ok());
  EXPECT_EQ(r.answer.error().code, "invalid_input");
  EXPECT_EQ(r.answer.error().message,
            "Niciun instrument disponibil, deci modelul nu a fost apelat. Un server MCP din lista „după apel” a fost "
            "șters din aplicație: scoate-l din listă sau adaugă altul. Serverul MCP „Docs” e dezactivat pentru acest "
            "agent.");
  EXPECT_TRUE(world->chat_requests().empty());
  EXPECT_EQ(r.host.offered_names, std::vector<std::string>{});
  EXPECT_EQ(r.host.warnings.size(), 2u);
  // The run still gets a stored tool list, an empty one, although the model was not called.
  EXPECT_EQ(world->scalar("SELECT l.tools FROM after_call_runs r JOIN after_call_tool_lists l ON l.id = r.tool_list_id "
                          "WHERE r.call_id = 'c1'"), "[]");
}

TEST_F(AfterCallRun, ThreeHundredSecondsEndTheRunWhileTheModelIsHeld) {
  // The peer holds its answer for 600 seconds, twice the limit of 300, so the run can end only by
  // its own clock.
  start({{{"pause_ms", 600000}, {"text", "prea târziu"}}});
  AgentInput agent = agent_with("Notează.");
  engine::AfterCallToolHost host = world->host(agent, "c1", 1, false, true);
  engine::AfterCallTokens tokens;
  // The task is spawned instead of going through run(), which would block before the clock could
  // be moved. The host and tokens are used by the task and must stay alive until wait() returns.
  auto task = world->rt->spawn(engine::after_call_model_run(host, agent, agent.llm, facts(), {}, tokens));
  // The clock may move only once the request has reached the peer. Moved earlier, it could pass
  // before the run has fixed its deadline, and no round would be in flight yet.
  ASSERT_TRUE(world->chat->wait_for([](const njson& l) {
    return l.value("path", "").ends_with("/chat/completions");
  }));
  world->clock.advance(std::chrono::seconds(299));
  world->clock.advance(std::chrono::seconds(1));
  Result<std::string> answer = task.wait();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().code, "timeout");
  EXPECT_EQ(answer.error().message, "Rularea a depășit timpul maxim de 5 minute.");
  EXPECT_EQ(host.limit_hit, RunLimit::time);
  ASSERT_EQ(host.rounds.size(), 1u);
  EXPECT_FALSE(host.rounds[0].finished_at) << "the request in flight was dropped";
}

}  // namespace
}  // namespace corvane::after_call_agent_test
