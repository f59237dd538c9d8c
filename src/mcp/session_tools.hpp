#pragma once
// The MCP tools a call offers its language model: for each enabled link of
// the agent, the allowed tools of the linked server (the live listing when
// the service holds one, else the stored one), each with the route its
// calls take. Reads only the database and the registry's live cache; the
// engine reaches it through its context. The servers that gave tools are
// warmed up in the background.
#include <string>
#include <vector>

#include "db/mcp_servers.hpp"
#include "engine/tools/tool_set.hpp"
#include "mcp/registry.hpp"
#include "models/agent/mcp_records.hpp"

namespace corvane {

// Appends the linked servers' tools and routes to `set`. Never fails.
void mcp_session_tools(McpRegistry& registry, const std::vector<AgentMcpServer>& links, engine::SessionToolSet& set);
// Appends the tools of one server that `allowed` names; answers their names
// on the server.
std::vector<std::string> mcp_session_tools_from_server(const db::McpServerRow& row,
                                                       const std::vector<McpToolInfo>& tools,
                                                       const std::vector<std::string>& allowed,
                                                       engine::SessionToolSet& set);

}  // namespace corvane
