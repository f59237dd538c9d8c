// The MCP service on a program's runtime. The programs reach it through
// their face (commands/mcp/service_commands.hpp): `corvane` with its start-up MCP
// step, corvane-cmd directly; both run the exit step mcp_shutdown_blocking.
#include "engine/session/reply.hpp"
#include "mcp/service.hpp"
#include "mcp/tool_caller.hpp"

namespace corvane {

void mcp_service_install(McpContext& ctx, runtime::Runtime& rt, McpRegistry::StatusListener status_listener) {
  std::shared_ptr<McpRegistry> registry = ctx.registry();
  if (!registry) return;
  registry->set_runtime(&rt);
  registry->status_listener_install(std::move(status_listener));
  engine::session_tool_resources_install(engine::session_document_searcher(), mcp_tool_caller_new(registry));
}

}  // namespace corvane
