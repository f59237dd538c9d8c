// The cloud providers that active agents depend on.
#include <gtest/gtest.h>

#include "mcp/providers_in_use.hpp"
#include "store_agents/agent_fixture.hpp"

namespace corvane {
namespace {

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

TEST(AgentCloudProviders, OncePerProviderInFindingOrder) {
  EXPECT_TRUE(agent_cloud_providers_of({}).empty());
  EXPECT_TRUE(agent_cloud_providers_of({agent("a", "b", "c", AgentStatus::paused)}).empty());

  auto local = agent(" ", "openai", "rime");
  local.input.tts.kind = StageKind::cloud;
  auto second = agent("elevenlabs", "openai", "sarvam");
  second.input.fallbacks.llm = StageConfig{StageKind::cloud, " anthropic ", "m", std::nullopt};
  second.input.fallbacks.tts = StageConfig{StageKind::local, "local_piper", "m", std::nullopt};
  auto third = agent("deepgram", "Rime", "elevenlabs");
  third.input.stt.kind = StageKind::local;
  const ProviderStages want = {{"openai", PipelineStage::llm},
                               {"elevenlabs", PipelineStage::stt},
                               {"anthropic", PipelineStage::llm},
                               {"Rime", PipelineStage::llm}};
  EXPECT_EQ(agent_cloud_providers_of({local, second, third}), want);
}

}  // namespace
}  // namespace corvane
