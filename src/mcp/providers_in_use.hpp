#pragma once
// The cloud providers that active agents depend on, each once with the first
// stage it was found serving: what the hourly health check probes.
#include <string>
#include <utility>
#include <vector>

#include "mcp/context.hpp"
#include "models/agent/agent_input.hpp"
#include "models/enums.hpp"

namespace corvane {

using ProviderStages = std::vector<std::pair<std::string, PipelineStage>>;

// Never fails: agents that cannot be read give an empty list.
ProviderStages agent_cloud_providers(McpContext& ctx);
// The same walk over agents already read (stages, then their fallbacks).
ProviderStages agent_cloud_providers_of(const std::vector<AgentRecord>& agents);

}  // namespace corvane
