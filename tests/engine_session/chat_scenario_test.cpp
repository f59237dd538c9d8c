// A chat call through the program's language-model chain builder, the real
// chat-completions client and the fake chat-completions server: an answer
// that fails after its first sentence goes on on the agent's backup model,
// the switch reaches the session, and the stored agent turn says the whole
// answer once.
#include <cstdlib>

#include "common/fake_provider.hpp"
#include "engine/session/chain.hpp"
#include "engine_session/session_world.hpp"

namespace corvane::session_testing {
namespace {

using engine::SessionCommand;
using njson = nlohmann::json;

class ChatScenario : public ::testing::Test {
 protected:
  void TearDown() override {
    engine::llm_chain_builder_install(engine::single_link_llm_chain);
    unsetenv("CORVANE_PROVIDER_BASES");
  }
};

TEST_F(ChatScenario, AnswerContinuesOnTheBackupModelThroughTheSession) {
  testing::FakeProvider fake({.providers = {"openai_chat"},
                              .settings = {{"openai_chat",
                                            {{"answers",
                                              {{"m1", {{"text", {"Bună ziua. ", "Cu ce", " vă"}},
                                                       {"error_after", 3},
                                                       {"error_message", "boom"}}},
                                               {"m2", {{"text", {"Bună ziua! ", "Vă pot ajuta cu o programare?"}}}}}}}}}});
  setenv("CORVANE_PROVIDER_BASES", njson{{"local_openai", fake.base() + "/v1"}}.dump().c_str(), 1);
  World w(false);
  engine::llm_chain_builder_install(engine::fallback_llm_chain_builder(w.rt, w.app->providers));

  AgentInput agent = World::agent("Bună ziua, sunt Ana.");
  agent.fallbacks.llm = StageConfig{StageKind::local, "local_openai", "m2", std::nullopt};
  auto handle = engine::call_session_build(w.env, w.chat(agent));
  ASSERT_TRUE(handle.ok()) << handle.error().text();
  ASSERT_TRUE(w.host->wait_for("call:turn", 1, "\"role\":\"agent\""));

  handle->commands->send(SessionCommand{SessionCommand::Kind::text, "Salut"});
  ASSERT_TRUE(w.host->wait_for("call:turn", 2, "\"role\":\"agent\""));
  EXPECT_TRUE(w.host->wait_for("call:state", 1, "local_openai)"));
  handle->commands->send(SessionCommand{SessionCommand::Kind::end, "", EndReasonKind::test_stopped});
  ASSERT_TRUE(w.wait_end());

  auto turns = db::db_call_turns(*w.app->db, handle->call_id);
  ASSERT_TRUE(turns.ok());
  ASSERT_EQ(turns->size(), 3u);
  EXPECT_EQ((*turns)[2].role, TurnRole::agent);
  EXPECT_EQ((*turns)[2].text, "Bună ziua. Vă pot ajuta cu o programare?");

  // The usage is the backup's; the switch is the session's.
  ASSERT_EQ(w.ended->llm_usage.size(), 1u);
  EXPECT_EQ(w.ended->llm_usage[0].link.model, "m2");

  // Two requests: the primary's, then the backup's with what was said.
  std::vector<njson> chats;
  for (auto& r : fake.requests())
    if (r.value("path", "") == "/v1/chat/completions") chats.push_back(r["json"]);
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_EQ(chats[0]["model"], "m1");
  EXPECT_EQ(chats[1]["model"], "m2");
  const auto& messages = chats[0]["messages"];
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), (njson{{"role", "user"}, {"content", "Salut"}}));
  EXPECT_EQ(chats[1]["messages"][messages.size()], (njson{{"role", "assistant"}, {"content", "Bună ziua."}}));
}

}  // namespace
}  // namespace corvane::session_testing
