/*
 * Turns the stage choices of stored agents into a list of cloud providers without repeats. One
 * function loads the agents, the other walks them in list order. A missing database or a failed
 * read looks to the caller just like no provider in use.
 */
#include "mcp/providers_in_use.hpp"

#include <algorithm>

#include "db/agents.hpp"
#include "util/text.hpp"

namespace corvane {

ProviderStages agent_cloud_providers_of(const std::vector<AgentRecord>& agents) {
  ProviderStages out;
  auto add = [&](const std::optional<StageConfig>& choice, PipelineStage stage) {
    if (!choice || choice->kind == StageKind::local) return;
    const std::string provider(util::trim(choice->provider));
    // Providers without a health probe of their own.
    if (provider.empty() || provider == "rime" || provider == "sarvam") return;
    // The earlier entry wins: a provider met under stt and again under tts stays listed once, as
    // stt.
    if (std::any_of(out.begin(), out.end(), [&](const auto& p) { return p.first == provider; })) return;
    out.emplace_back(provider, stage);
  };
  for (const auto& agent : agents) {
    const AgentInput& a = agent.input;
    if (a.status == AgentStatus::paused) continue;
    add(a.stt, PipelineStage::stt);
    add(a.fallbacks.stt, PipelineStage::stt);
    add(a.llm, PipelineStage::llm);
    add(a.fallbacks.llm, PipelineStage::llm);
    add(a.tts, PipelineStage::tts);
    add(a.fallbacks.tts, PipelineStage::tts);
  }
  return out;
}

ProviderStages agent_cloud_providers(McpContext& ctx) {
  const std::shared_ptr<db::DbLock> db = ctx.db();
  if (!db) return {};
  auto agents = db::db_agents_list(*db);
  if (!agents) return {};
  return agent_cloud_providers_of(*agents);
}

}  // namespace corvane
