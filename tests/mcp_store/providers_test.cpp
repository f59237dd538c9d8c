// The cloud providers that active agents depend on.
#include <gtest/gtest.h>

#include "db/agents.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "app/contexts/mcp_context.hpp"
#include "mcp/providers_in_use.hpp"
#include "platform/secret_store_memory.hpp"
#include "store_agents/agent_fixture.hpp"

namespace corvane {
namespace {

// Works out which cloud providers active agents rely on, each paired with the pipeline stage where
// it is first found. One test hands records straight to agent_cloud_providers_of, the other stores
// an agent and goes through agent_cloud_providers and the application context. The builder sets
// only the three provider names and the status on a minimal agent, so stage kinds and fallbacks
// are changed by the test where they matter.
AgentRecord agent(const std::string& stt, const std::string& llm, const std::string& tts,
                  AgentStatus status = AgentStatus::active) {
  AgentRecord r;
  r.input = db::testing::agent_minimal("A");
  r.input.stt.provider = stt;
  r.input.llm.provider = llm;
  r.input.tts.provider = tts;
  r.input.status = status;
  return r;
}

// No agents, or only a paused one, give an empty list.
TEST(AgentCloudProviders, OncePerProviderInFindingOrder) {
  EXPECT_TRUE(agent_cloud_providers_of({}).empty());
  EXPECT_TRUE(agent_cloud_providers_of({agent("a", "b", "c", AgentStatus::paused)}).empty());

  // A blank provider name is skipped, and "rime" as a voice is not listed even with its kind set
  // to cloud.
  auto local = agent(" ", "openai", "rime");
  local.input.tts.kind = StageKind::cloud;
  auto second = agent("elevenlabs", "openai", "sarvam");
  // The fallback's name is trimmed to "anthropic" and comes after the same agent's main stages;
  // the local fallback is ignored.
  second.input.fallbacks.llm = StageConfig{StageKind::cloud, " anthropic ", "m", std::nullopt};
  second.input.fallbacks.tts = StageConfig{StageKind::local, "local_piper", "m", std::nullopt};
  auto third = agent("deepgram", "Rime", "elevenlabs");
  third.input.stt.kind = StageKind::local;
  // openai appears in two agents but once here. elevenlabs keeps the stt stage of its first
  // finding although the third agent uses it for tts, and "Rime" as a language model is listed
  // with its capital letter.
  const ProviderStages want = {{"openai", PipelineStage::llm},
                               {"elevenlabs", PipelineStage::stt},
                               {"anthropic", PipelineStage::llm},
                               {"Rime", PipelineStage::llm}};
  EXPECT_EQ(agent_cloud_providers_of({local, second, third}), want);
}

// The application state's agents as stored, and a store that cannot be
// read: the list is then empty, not an error.
TEST(AgentCloudProviders, ReadFromTheStoreAndEmptyWhenUnreadable) {
  db::testing::TempDir t;
  AppStateOpenOptions options;
  options.secret_store = std::make_shared<MemorySecretStore>();
  auto opened = app_state_open(t.path() / "data", options);
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  AppState& state = **opened;
  AgentInput a = agent("deepgram", "openai", "elevenlabs").input;
  ASSERT_TRUE(db::db_agent_insert(*state.db, "A1", a));
  const ProviderStages want = {
      {"deepgram", PipelineStage::stt}, {"openai", PipelineStage::llm}, {"elevenlabs", PipelineStage::tts}};
  EXPECT_EQ(agent_cloud_providers(mcp_context(state)), want);

  ASSERT_TRUE(db::with_db(*state.db, [](db::Connection& c) {
    return c.execute_batch("UPDATE agents SET stt = 'not json'");
  }));
  // Shows that the listing itself fails now, so the empty result below comes from a read error and
  // not from a table without agents.
  ASSERT_FALSE(db::db_agents_list(*state.db).ok());
  EXPECT_TRUE(agent_cloud_providers(mcp_context(state)).empty());
}

}  // namespace
}  // namespace corvane
