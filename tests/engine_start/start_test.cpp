// Call starts through the one door, the test sessions and the live-call
// commands, on real sessions with a scripted model.
#include "db/agents.hpp"
#include "db/calls.hpp"
#include "commands/engine/call_commands.hpp"
#include "engine/session/teardown.hpp"
#include "engine/session_start.hpp"
#include "engine_session/session_world.hpp"
#include "app/contexts/engine_context.hpp"

namespace corvane::session_testing {
namespace {

using engine::SessionCommand;

// Drives the call-start commands of a real app with a scripted model, and checks what a start
// leaves behind: the returned handle or error, the row in the calls table and the events seen by
// the host. Fixture tests share one World, whose teardown is the real one, so a started chat runs
// through greeting, reply and end as a whole session. Requests that must be refused are checked
// for both the error and the absence of a row. The plain tests at the end cover the token, the
// caller number and the chat transport without a World. Expected texts are Romanian unless a test
// switches the UI language.
class Start : public ::testing::Test {
 protected:
  void SetUp() override {
    // The teardown goes into the environment before the environment is installed, so the services
    // are handed one that already knows how to end a session.
    w.env.teardown = engine::call_session_teardown;
    engine_services_install(*w.app, w.env);
  }
  void TearDown() override {
    // The UI language is set without naming an app, so it outlives this World. Putting Romanian
    // back here also covers a test that left early on a failed ASSERT after switching to English.
    ui_language_set(UiLanguage::Ro);
    // Some tests leave a chat running. Sessions must be stopped while w still exists, because w is
    // destroyed right after this method.
    engine::engine_sessions_stop(engine_context(*w.app), std::chrono::seconds(10));
  }
  std::size_t call_rows() {
    auto g = w.app->db->lock();
    auto n = g->conn().query_int("SELECT COUNT(*) FROM calls");
    // A failed query gives 999, so it can't pass for the 0 rows the refusal tests expect.
    return n.ok() ? std::size_t(n.value()) : 999;
  }
  World w;
};

// The gate is used as a probe here: closing it returns a state with the count, and {false, 0}
// means nothing was counted. A closed gate refuses the next start, so each successful close is
// followed by a reopen before the test goes on.
TEST_F(Start, RefusedWhileInstallingAndTheCountIsRestored) {
  auto& gate = *w.app->engine.sessions;
  ASSERT_EQ(gate.install_gate_try_close(), (engine::InstallGateState{false, 0}));
  ui_language_set(UiLanguage::En);
  auto refused = engine::call_session_start(engine_context(*w.app), w.chat(World::agent()));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "conflict");
  EXPECT_EQ(refused.error().message,
            "Corvane is installing an update and restarting; the call can't be answered right now.");
  // The refusal has to come before anything is written or announced: no row and no event.
  EXPECT_EQ(call_rows(), 0u);
  EXPECT_TRUE(w.host->events().empty());
  gate.install_gate_reopen();

  // A failed build gives its error and leaves the count as it was.
  auto agent = World::agent();
  agent.llm.provider = "no_such_provider";
  EXPECT_FALSE(engine::call_session_start(engine_context(*w.app), w.chat(agent)).ok());
  // Had the failed build kept its place in the count, this would not be 0.
  EXPECT_EQ(gate.install_gate_try_close(), (engine::InstallGateState{false, 0}));
  gate.install_gate_reopen();

  // A running chat test does not hold an installation back.
  auto started = engine::test_chat_start(*w.app, {}, TestStartRequest{std::nullopt, World::draft(), false, std::nullopt});
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(gate.install_gate_try_close(), (engine::InstallGateState{false, 0}));
  gate.install_gate_reopen();
}

// With both an id and a draft, the draft supplies the agent and the stored row only fills in what
// belongs to the id. For "a1" plus draft the name is Ciornă, while the webhook reference is the
// stored agent's. An id without a row is dropped when there is a draft, and is an error when there
// is none.
TEST_F(Start, TestAgentResolution) {
  AgentInput stored = World::agent();
  stored.name = "Stocat";
  stored.webhooks.auth_header_ref = "agent:a1:webhook_auth";
  ASSERT_TRUE(db::db_agent_insert_locked(*w.app->db, "a1", stored).ok());
  AgentInput draft = World::draft();
  draft.name = "Ciornă";
  AgentInput bad = draft;
  bad.tools.push_back(ToolDef{});
  bad.tools.back().name = "inchide_apelul";
  // The check of a stored agent, not only its tools.
  AgentInput no_model = draft;
  // A single space stands in for the model, so the check has to treat blank as missing.
  no_model.llm.model = " ";

  struct Case {
    const char* what;
    TestStartRequest request;
    std::optional<std::string> agent_id;  // expected on success
    std::string name;                     // expected agent name, or the error code
    std::optional<std::string> auth_ref;
  } cases[] = {
      {"stored agent", {"a1", std::nullopt, false, std::nullopt}, "a1", "Stocat", "agent:a1:webhook_auth"},
      {"draft before the stored agent", {"a1", draft, false, std::nullopt}, "a1", "Ciornă", "agent:a1:webhook_auth"},
      {"draft alone", {std::nullopt, draft, false, std::nullopt}, std::nullopt, "Ciornă", std::nullopt},
      {"draft with a deleted agent's id", {"gone", draft, false, std::nullopt}, std::nullopt, "Ciornă", std::nullopt},
      {"unknown id alone", {"gone", std::nullopt, false, std::nullopt}, std::nullopt, "not_found", std::nullopt},
      {"invalid draft", {"a1", bad, false, std::nullopt}, std::nullopt, "invalid_input", std::nullopt},
      {"draft without a model", {"a1", no_model, false, std::nullopt}, std::nullopt, "invalid_input", std::nullopt},
      {"neither", {}, std::nullopt, "invalid_input", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = engine::test_agent_resolve(engine_context(*w.app), c.request);
    // The name column holds the error code for requests that must fail. A wrong turn shows up
    // either way: an unexpected success compares an agent name with "not_found", an unexpected
    // error compares its code with an agent name.
    if (!r.ok()) {
      EXPECT_EQ(r.error().code, c.name) << c.what;
      continue;
    }
    EXPECT_EQ(r->first, c.agent_id) << c.what;
    EXPECT_EQ(r->second.name, c.name) << c.what;
    EXPECT_EQ(r->second.webhooks.auth_header_ref, c.auth_ref) << c.what;
  }
  EXPECT_EQ(engine::test_agent_resolve(engine_context(*w.app), {}).error().message, "Alege agentul de testat.");
}

// The tool's host decides whether the header value survives. CRM.example with another path and
// query is still crm.example, so the value stays; elsewhere.example gets an empty value, and the
// stored secret can't be steered to another server by editing a draft.
TEST_F(Start, ADraftReachesSecretHeadersOnlyOnTheStoredToolsServer) {
  AgentInput stored = World::draft();
  ToolDef tool;
  tool.id = "t1";
  tool.name = "lookup";
  tool.enabled = true;
  tool.url = "https://crm.example/find";
  tool.headers = {{"Authorization", "\u2022\u2022\u2022\u20226789", true}};
  stored.tools = {tool};
  ASSERT_TRUE(db::db_agent_insert_locked(*w.app->db, "a1", stored).ok());
  struct Case {
    const char* url;
    std::string header;  // what the draft keeps
  } cases[] = {
      {"https://CRM.example/other?q={q}", "\u2022\u2022\u2022\u20226789"},
      {"https://elsewhere.example/find", ""},
  };
  for (const auto& c : cases) {
    // The draft is a copy of the stored agent, so the tool id t1 matches and the address is the
    // only difference.
    AgentInput draft = stored;
    draft.tools[0].url = c.url;
    auto r = engine::test_agent_resolve(engine_context(*w.app), {"a1", draft, false, std::nullopt});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->second.tools[0].headers[0].value, c.header) << c.url;
  }
}

TEST_F(Start, ChatTestRunsThroughItsCommands) {
  std::vector<std::string> audio;
  std::mutex mu;
  EventSink sink = [&](std::string_view name, json::Value payload) {
    // The sink may be called from the session's side while the test body goes on, so the vector is
    // touched under the mutex here and in the final check.
    std::lock_guard lock(mu);
    audio.push_back(std::string(name) + " " + json::dump(payload));
  };
  // The number is typed untidily on purpose: spaces, brackets, dash and dot go away, giving
  // 0040721000111, and the leading 00 becomes +, giving +40721000111.
  TestStartRequest request{std::nullopt, World::draft(), false, std::string(" (0040) 721-000.111 ")};
  auto started = engine::test_chat_start(*w.app, sink, request);
  ASSERT_TRUE(started.ok()) << started.error().message;
  auto row = db::db_call_get(*w.app->db, started->call_id);
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->from_number, "+40721000111");
  EXPECT_EQ(row->source, CallSource::test_chat);
  // The greeting is the first agent turn, which is why the model's reply is later awaited as the
  // second.
  ASSERT_TRUE(w.host->wait_for("call:turn", 1, "\"role\":\"agent\""));

  auto listed = engine::active_calls(*w.app);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].call.id, started->call_id);

  // The text reaches the session exactly as typed.
  w.model->push(text_answer("Bună."));
  // The reply is queued before this send, since the text makes the session ask the model at once.
  ASSERT_TRUE(engine::test_chat_send(*w.app, started->session_id, "  salut  ").ok());
  ASSERT_TRUE(w.host->wait_for("call:turn", 1, "salut"));
  ASSERT_TRUE(w.host->wait_for("call:turn", 2, "\"role\":\"agent\""));

  engine::test_stop(*w.app, started->session_id);
  // The row is read as final only after this wait has succeeded, because the teardown writes the
  // closing status.
  ASSERT_TRUE(engine::engine_sessions_stop(engine_context(*w.app), std::chrono::seconds(10)));
  auto ended = db::db_call_get(*w.app->db, started->call_id);
  EXPECT_EQ(ended->status, CallStatus::hangup);
  EXPECT_EQ(ended->end_reason->kind, EndReasonKind::test_stopped);
  // Ended: the commands answer as for an unknown session.
  EXPECT_EQ(engine::test_chat_send(*w.app, started->session_id, "x").error().message, "Testul nu există.");
  // Stopping a session that has already ended must do nothing.
  engine::test_stop(*w.app, started->session_id);
  EXPECT_TRUE(engine::active_calls(*w.app).empty());
  std::lock_guard lock(mu);
  EXPECT_TRUE(audio.empty());  // speak off: no audio
}

// The agent may be deleted while its editor is open: the draft is still
// tested, and the call is stored under no agent (a call's agent must exist).
TEST_F(Start, ADraftUnderADeletedAgentsIdStartsAndIsStoredWithoutAnAgent) {
  EventSink sink = [](std::string_view, json::Value) {};
  TestStartRequest request{"gone", World::draft(), false, std::nullopt};
  auto started = engine::test_chat_start(*w.app, sink, request);
  ASSERT_TRUE(started.ok()) << started.error().message;
  auto row = db::db_call_get(*w.app->db, started->call_id);
  ASSERT_TRUE(row.ok());
  // The unknown id is not stored, but the draft's name is, so the row can still be told apart in a
  // list.
  EXPECT_EQ(row->agent_id, std::nullopt);
  EXPECT_EQ(row->agent_name, "Ana");
  engine::test_stop(*w.app, started->session_id);
  ASSERT_TRUE(engine::engine_sessions_stop(engine_context(*w.app), std::chrono::seconds(10)));
}

TEST_F(Start, CommandsOnUnknownSessions) {
  struct Case {
    std::uint8_t lang;
    std::string blank, test, call;
  } cases[] = {
      {0, "Scrie un mesaj.", "Testul nu există.", "Apelul activ nu există."},
      {1, "Write a message.", "The test doesn't exist.", "The active call doesn't exist."},
  };
  for (const auto& c : cases) {
    ui_language_set(c.lang);
    // The blank check comes before the session lookup: the session is unknown here too, yet the
    // answer is invalid_input. The text ends in a no-break space, so trimming ASCII whitespace
    // alone would let it through.
    auto blank = engine::test_chat_send(*w.app, "nope", " \t\u00a0");
    EXPECT_EQ(blank.error().code, "invalid_input");
    EXPECT_EQ(blank.error().message, c.blank);
    auto unknown = engine::test_chat_send(*w.app, "nope", "salut");
    EXPECT_EQ(unknown.error().code, "not_found");
    EXPECT_EQ(unknown.error().message, c.test);
    auto hangup = engine::call_hangup(*w.app, "nope");
    EXPECT_EQ(hangup.error().code, "not_found");
    EXPECT_EQ(hangup.error().message, c.call);
  }
  engine::test_stop(*w.app, "nope");
  EXPECT_TRUE(engine::active_calls(*w.app).empty());
}

TEST_F(Start, VoiceTestNeedsTheLocalServer) {
  // No agent has this id. Getting the server's error instead of not_found shows that the server is
  // checked first.
  TestStartRequest request{"no-agent-read", std::nullopt, false, std::nullopt};
  // A server that never started shows the still-starting status.
  auto down = engine::test_voice_start(*w.app, request);
  EXPECT_EQ(down.error().code, "internal");
  EXPECT_EQ(down.error().message, "Serverul local încă pornește.");
  {
    // The block ends before the next start, which frees the mutex that guards the status.
    std::lock_guard lock(w.app->server.mu);
    w.app->server.status = services::ServerStatus{false, 8765, "http://127.0.0.1:8765", "portul 8765 e ocupat"};
  }
  // Once the server has an error text of its own, that text replaces the general still-starting
  // message.
  EXPECT_EQ(engine::test_voice_start(*w.app, request).error().message, "portul 8765 e ocupat");
  EXPECT_EQ(call_rows(), 0u);
}

TEST(VoiceToken, FormAndFreshness) {
  const std::string a = engine::voice_test_token();
  const std::string b = engine::voice_test_token();
  ASSERT_EQ(a.size(), 40u);
  EXPECT_NE(a, b);
  // Digits and a to f pass, A to F do not. The first 32 characters are lowercase hex and the last
  // 8 may be any ASCII letter or digit.
  for (std::size_t i = 0; i < 32; ++i) EXPECT_TRUE(std::isxdigit(a[i]) && !std::isupper(a[i])) << a;
  for (std::size_t i = 32; i < 40; ++i) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(a[i]))) << a;
}

TEST(CallerNumber, Normalised) {
  EXPECT_EQ(engine::test_caller_number(std::string("0040 (721) 000-111")), "+40721000111");
  // A blank number becomes no number, not an empty string.
  EXPECT_EQ(engine::test_caller_number(std::string("   ")), std::nullopt);
  EXPECT_EQ(engine::test_caller_number(std::nullopt), std::nullopt);
}

TEST(ChatTransport, AudioOnceTheCallIsKnownAndNoTransfer) {
  std::vector<std::pair<std::string, json::Value>> sent;
  engine::ChatTestTransport t([&](std::string_view name, json::Value v) { sent.emplace_back(name, std::move(v)); });
  const std::int16_t samples[] = {1, -2, 300};
  t.send_audio(samples);  // no call id yet: dropped
  EXPECT_TRUE(sent.empty());
  t.set_call_id("c1");
  t.send_audio(samples);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "call:audio");
  // Samples go out as little-endian 16-bit values: 1, -2 and 300 are the bytes 01 00, fe ff and 2c
  // 01, which encode to AQD+/ywB.
  EXPECT_EQ(json::dump(sent[0].second), R"({"call_id":"c1","pcm16_b64":"AQD+/ywB","sample_rate":16000})");
  EXPECT_FALSE(t.can_transfer());

  runtime::Runtime rt;
  for (auto [lang, text] : {std::pair<std::uint8_t, const char*>{0, "Transferul este disponibil doar în apelurile telefonice."},
                            {1, "Transfer is only available on phone calls."}}) {
    ui_language_set(lang);
    // The transfer is a coroutine, so a runtime is needed to run it to its result.
    Status refused = rt.block_on(t.transfer("+40700000000"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "invalid_input");
    EXPECT_EQ(refused.error().message, text);
  }
  // There is no fixture here to restore the language, so the test does it itself for those that
  // follow.
  ui_language_set(UiLanguage::Ro);
}

}  // namespace
}  // namespace corvane::session_testing
