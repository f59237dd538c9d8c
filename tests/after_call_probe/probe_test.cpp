// The editor's check of the after-call servers and the dry probe over a
// stored call.
#include <gtest/gtest.h>

#include "after_call_agent/world.hpp"
#include "engine/after_call/probe.hpp"
#include "i18n/language.hpp"

namespace corvane::after_call_agent_test {
namespace {

AgentMcpServer link(const std::string& id, std::vector<std::string> ticked, bool enabled = true) {
  // Filled by member order, in which the switch comes before the ticked names, the reverse of this
  // function's parameters.
  return AgentMcpServer{id, enabled, std::move(ticked), {}};
}

class AfterCallCheckTest : public ::testing::Test {
 protected:
  // s5 is missing from the tool server's script, which does no harm: a server stored as off is not
  // contacted. The chat rules are empty, so the check has to work without a model to ask.
  AfterCallCheckTest()
      : world(WorldOptions{{}, {{"s1", {{"tools", {tool_info("search")}}}}, {"s3", {{"tools", njson::array()}}}}}) {
    world.add_mcp_server("s1", "Docs");
    world.add_mcp_server("s3", "Empty");
    world.add_mcp_server("s5", "Off", false);
  }
  engine::AfterCallCheck check(const AgentInput& agent) {
    return world.run(engine::after_call_check(world.services(), agent));
  }
  World world;
};

TEST_F(AfterCallCheckTest, WarningsByWhereToolsCouldComeFrom) {
  AgentInput agent = agent_with("Trimite un e-mail cu rezumatul.");
  // This is the agent's list for use during the call. The after-call list stays empty throughout
  // this test, so the warnings depend on the ticks here, the after-call switch and the wording of
  // the instruction.
  agent.mcp_servers = {link("s1", {"a", "b"})};
  EXPECT_EQ(check(agent).warning,
            "Instrucțiunea „După apel” pare să ceară un instrument, dar lista „Instrumente MCP permise după apel” e "
            "goală: serverele din tabul „Instrumente” sunt doar pentru timpul apelului. Adaugă serverul și cu „+ "
            "Server MCP” în „După apel”; altfel modelul doar va descrie ce ar face.");
  // Without ticks the in-call server offers nothing, so pointing the user to it would not help,
  // and the text changes to say that no tool is connected.
  agent.mcp_servers = {link("s1", {})};
  EXPECT_EQ(check(agent).warning,
            "Instrucțiunea „După apel” pare să ceară un instrument, dar nu e conectat niciunul: modelul doar va "
            "descrie ce ar face. Adaugă un server cu „+ Server MCP” în „După apel”.");
  agent.after_call.enabled = false;
  EXPECT_EQ(check(agent).warning, std::nullopt) << "after-call off";
  // The switch goes back on before the instruction changes, so the last missing warning can come
  // only from the new wording and not from after-call being off.
  agent.after_call.enabled = true;
  agent.after_call.instructions = "Fă un rezumat scurt al apelului.";
  EXPECT_EQ(check(agent).warning, std::nullopt) << "no tool fragment";
}

TEST_F(AfterCallCheckTest, ServerProblemsJoinTheFirstWarning) {
  // Neither server can be used, for two different reasons. Their problem texts follow the opening
  // sentence in list order, joined by a space.
  AgentInput agent = agent_with("Trimite oferta.", {link("s5", {"x"}), link("s1", {"search"}, false)});
  engine::AfterCallCheck c = check(agent);
  EXPECT_EQ(c.usable, 0u);
  EXPECT_EQ(c.warning,
            "Instrucțiunea „După apel” pare să ceară un instrument, dar niciunul nu poate fi oferit modelului, deci "
            "rulările vor eșua până rezolvi: Serverul MCP „Off” e oprit: pornește-l în Setări → Servere MCP (Stare: "
            "Activ). Serverul MCP „Docs” e dezactivat pentru acest agent.");
  // The empty server still has its own problem, but one usable server is enough to drop the
  // warning as a whole. The problem stays readable in that server's record.
  agent.after_call.mcp_servers = {link("s3", {"x"}), link("s1", {"search"})};
  c = check(agent);
  EXPECT_EQ(c.usable, 1u);
  EXPECT_EQ(c.warning, std::nullopt) << "one tool offered, whatever the other server says";
  ASSERT_EQ(c.servers.size(), 2u);
  // The whole JSON text is compared, so it pins the field names, the state written as a word and
  // the absent problem sent as null instead of being left out. Renaming a field fails here.
  EXPECT_EQ(json::dump(json::to_value(c.servers[1])),
            R"({"missing":[],"offered":["t_search"],"problem":null,"server_id":"s1","server_name":"Docs","state":"ready","ticked":1})");
}

class AfterCallProbeTest : public ::testing::Test {
 protected:
  AfterCallProbeTest()
      : world(WorldOptions{{{{"when", "FAIL"}, {"tool_calls", {{{"name", "t_nope"}, {"arguments", "{}"}}}}},
                            {{"when", "LONG"}, {"text", std::string(17000, 'x')}},
                            {{"when", "</parte>"}, {"text", "nu e cazul"}},
                            {{"text", "Am sunat la 0722000111 și la +40722000111, cod 12345."}}},
                           {}}) {
    world.add_call("c1", {"Sunați-mă la 0722000111, vă rog."});
    // A call without caller lines gets no turns at all, which is the case of a call with no saved
    // transcript.
    world.add_call("c0", {});
  }
  Result<after_call::AfterCallRunDetail> probe(const std::string& call_id, const AgentInput& draft) {
    return world.run(engine::after_call_probe(world.services(), AfterCallProbeRequest{call_id, draft}));
  }
  void expect_nothing_written() {
    // The three counts are added up, and as none can be negative, "0" means that all three tables
    // are empty. This works because the fixture stores calls but no runs.
    EXPECT_EQ(world.scalar("SELECT (SELECT COUNT(*) FROM after_call_runs) + (SELECT COUNT(*) FROM after_call_steps) "
                           "+ (SELECT COUNT(*) FROM after_call_rounds)"),
              "0");
    std::lock_guard lock(world.events_mu);
    EXPECT_TRUE(world.events.empty());
  }
  World world;
};

TEST_F(AfterCallProbeTest, ChecksComeBeforeTheRun) {
  // Two things are wrong at once, a blank instruction and an unknown call, and the error is about
  // the instruction. The same unknown id with a real instruction then gives not_found, which fixes
  // the order. Spaces and line breaks count as blank.
  auto blank = probe("no-such-call", agent_with(" \n "));
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().code, "invalid_input");
  EXPECT_EQ(blank.error().message, "Scrie întâi instrucțiunea: ce trebuie să facă modelul după apel.");
  auto gone = probe("no-such-call", agent_with("Rezumă."));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code, "not_found");
  // The call exists this time, so the lookup passes and the missing transcript is what stops it.
  auto silent = probe("c0", agent_with("Rezumă."));
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error().message, "Apelul ales nu are transcriere salvată.");
  EXPECT_TRUE(world.chat_requests().empty());
}

TEST_F(AfterCallProbeTest, DryRecordOfASuccessfulRun) {
  auto detail = probe("c1", agent_with("Rezumă."));
  ASSERT_TRUE(detail.ok()) << detail.error().message;
  const after_call::AfterCallRunDetail& d = detail.value();
  EXPECT_TRUE(d.probe);
  // A probe has no row in the run table, so it carries run number 0, while the stored runs in
  // these tests start at 1.
  EXPECT_EQ(d.item.run, 0u);
  EXPECT_TRUE(d.item.dry);
  EXPECT_EQ(d.item.skip_reason, std::nullopt);
  EXPECT_EQ(d.item.status, RunStatus::done);
  EXPECT_FALSE(d.item.failed);
  EXPECT_EQ(d.item.provider, "local_openai");
  EXPECT_EQ(d.item.model, "m1");
  EXPECT_EQ(d.item.caller, "+40722000111");
  EXPECT_EQ(d.answer, "Am sunat la 0722000111 și la +40722000111, cod 12345.");
  EXPECT_EQ(d.error, std::nullopt);
  ASSERT_EQ(d.rounds.size(), 1u);
  ASSERT_TRUE(d.input_tokens.has_value());
  // The rule sends no usage of its own, so the test asks for a count above zero and not for an
  // exact number.
  EXPECT_GT(*d.input_tokens, 0u);
  // The prompt in the record must be the very text sent as the second message, or the editor would
  // show something the model did not get.
  EXPECT_EQ(d.prompt_user, world.chat_requests()[0]["messages"][1]["content"].get<std::string>());
  expect_nothing_written();
}

TEST_F(AfterCallProbeTest, FailedRunIsARecordNotAnError) {
  auto detail = probe("c1", agent_with("FAIL"));
  // The probe itself succeeds although the run failed. The failure is in the record's status and
  // error, so a caller that tests only ok() would miss it.
  ASSERT_TRUE(detail.ok());
  EXPECT_EQ(detail.value().item.status, RunStatus::error);
  EXPECT_TRUE(detail.value().item.failed);
  EXPECT_EQ(detail.value().answer, std::nullopt);
  EXPECT_EQ(detail.value().error, "Modelul nu a dat un răspuns final în 8 pași; rularea s-a oprit.");
  EXPECT_EQ(detail.value().limit_hit, RunLimit::rounds);
  EXPECT_EQ(detail.value().item.tools_called, 0u) << "refused requests are not counted";
  // The refused requests are still recorded as steps, one for each of the 8 rounds, while the
  // count of called tools stays 0.
  EXPECT_EQ(detail.value().steps.size(), 8u);
  expect_nothing_written();

  auto long_answer = probe("c1", agent_with("LONG"));
  ASSERT_TRUE(long_answer.ok());
  // The cut is made for the record: 16000 of the 17000 characters are kept and the notice comes
  // after them, so the stored text is a little longer than the limit.
  EXPECT_EQ(*long_answer.value().answer, std::string(16000, 'x') + "… (trunchiat: 17000 caractere în total, păstrate 16000)");
}

TEST_F(AfterCallProbeTest, MaskedNumbersInEveryFormButNotInTheSystemPromptOrRequests) {
  // The setting has to be saved before the probe starts. The other settings are loaded first and
  // written back as they were.
  Settings settings = app_state_settings(*world.state);
  settings.mask_numbers = true;
  ASSERT_TRUE(app_state_save_settings(*world.state, settings).ok());
  auto detail = probe("c1", agent_with("Sună înapoi la +40722000111."));
  ASSERT_TRUE(detail.ok());
  const after_call::AfterCallRunDetail& d = detail.value();
  ASSERT_TRUE(d.answer.has_value());
  // One search covers both forms, because +40722000111 contains 0722000111 after its first digit.
  // Finding neither shows that the national and the international form were both masked.
  EXPECT_EQ(d.answer->find("0722000111"), std::string::npos) << *d.answer;
  EXPECT_NE(d.answer->find("cod 12345"), std::string::npos) << "five digits are never replaced";
  EXPECT_EQ(d.prompt_user->find("0722000111"), std::string::npos);
  // The number stands in the instruction, which is also part of the system prompt. Both are kept
  // as written, while the user prompt, built from the call, is masked.
  EXPECT_NE(d.prompt_system->find("+40722000111"), std::string::npos);
  EXPECT_NE(d.instructions->find("+40722000111"), std::string::npos);
  EXPECT_NE(*d.item.caller, "+40722000111");
  // The request as the peer received it still has the number, so masking changes the record and
  // leaves what the model works with alone.
  const std::string sent = world.chat_requests()[0].dump();
  EXPECT_NE(sent.find("0722000111"), std::string::npos) << "the model sees the real numbers";
}

}  // namespace
}  // namespace corvane::after_call_agent_test
