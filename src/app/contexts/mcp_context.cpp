/*
 * Gives the MCP code its database and registry straight from the application state, which holds
 * the context object itself.
 */
#include "app/contexts/mcp_context.hpp"

#include "app/app_state.hpp"

namespace corvane {

std::shared_ptr<db::DbLock> AppMcpContext::db() const { return state_.db; }
std::shared_ptr<McpRegistry> AppMcpContext::registry() const { return state_.mcp; }

McpContext& mcp_context(AppState& state) { return *state.mcp_context; }

}  // namespace corvane
