/*
 * Turns an agent's server links into tools offered to a language model and routes for its calls.
 * mcp_session_tools picks each link's server and tool list; mcp_session_tools_from_server filters
 * that list into the shared set. Link order matters: a name already in the set stays, and the
 * later tool is skipped.
 */
#include "mcp/session_tools.hpp"

#include <algorithm>
#include <set>

#include "base/log.hpp"
#include "models/mcp/schema.hpp"

namespace corvane {

namespace {
constexpr std::string_view kModule = "mcp";

// A schema that is empty, does not parse or is a literal null becomes {"type": "object"}, so the
// normalizer never gets a null.
json::Value tool_schema(const McpToolInfo& tool) {
  json::Value schema;
  if (!tool.schema_json.empty()) {
    auto parsed = json::parse(tool.schema_json);
    if (parsed) schema = std::move(parsed).value();
  }
  if (schema.is_null()) schema = json::Value{{"type", "object"}};
  return mcp_input_schema_normalize(schema);
}
}  // namespace

std::vector<std::string> mcp_session_tools_from_server(const db::McpServerRow& row,
                                                       const std::vector<McpToolInfo>& tools,
                                                       const std::vector<std::string>& allowed,
                                                       engine::SessionToolSet& set) {
  std::vector<std::string> added;
  for (const McpToolInfo& tool : tools) {
    if (std::find(allowed.begin(), allowed.end(), tool.name) == allowed.end()) continue;
    if (set.offers(tool.llm_name)) {
      log::warn(kModule, "mcp: instrumentul {} se ciocnește cu altul; omis", tool.llm_name);
      continue;
    }
    set.tools.push_back(LlmTool{tool.llm_name, mcp_tool_description(tool, row.config.name), tool_schema(tool)});
    // The model knows the tool by llm_name; the route keeps tool.name, the server's own name for
    // it.
    set.mcp_tools.insert_or_assign(tool.llm_name,
                                   engine::McpToolRoute{row.id, row.config.name, tool.name, row.config.timeout_ms});
    added.push_back(tool.name);
  }
  return added;
}

void mcp_session_tools(McpRegistry& registry, const std::vector<AgentMcpServer>& links, engine::SessionToolSet& set) {
  const std::shared_ptr<db::DbLock>& db = registry.db();
  if (!db) return;
  std::set<std::string> warmed;
  for (const AgentMcpServer& link : links) {
    if (!link.enabled || link.allowed_tools.empty()) continue;
    auto row = db::db_mcp_server_get_locked_str(*db, link.server_id);
    if (!row) {
      log::warn(kModule, "mcp: serverul {} atașat agentului nu mai există", link.server_id);
      continue;
    }
    if (!row.value().config.enabled) continue;
    // Copied under the lock, so the list stays stable after release. An empty live list still wins
    // over the stored one.
    std::optional<std::vector<McpToolInfo>> live;
    if (McpEntryHandle entry = named_registry_get(registry, link.server_id)) {
      if (auto g = entry->tools_mu.lock()) live = entry->tools;
    }
    const std::vector<McpToolInfo>& tools = live ? *live : row.value().tools;
    // The insert runs only once a tool was added, so two links to one server refresh it once.
    if (!mcp_session_tools_from_server(row.value(), tools, link.allowed_tools, set).empty() &&
        warmed.insert(link.server_id).second)
      registry.refresh_spawn(link.server_id);
  }
}

}  // namespace corvane
