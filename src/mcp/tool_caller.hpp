#pragma once
// The MCP service as the call engine and after-call runs reach it: a
// server's session within the tool call's deadline, tools/call over it with
// the answer rendered for the model, and the tool list fetched again.
#include <memory>

#include "engine/tools/dispatch.hpp"
#include "mcp/registry.hpp"

namespace corvane {

// Holds the registry weakly: a caller left installed after the application
// state is gone answers that MCP is unavailable.
std::shared_ptr<engine::McpToolCaller> mcp_tool_caller_new(std::weak_ptr<McpRegistry> registry);

}  // namespace corvane
