// The MCP service in the programs: `corvane` installs it with its start-up
// MCP step, corvane-cmd calls mcp_service_install itself; both run the
// exit step mcp_shutdown_blocking. The servers' states go out again after a
// language change.
#include "engine/session/reply.hpp"
#include "app/app_state.hpp"
#include "app/events.hpp"
#include "app/language_reactions.hpp"
#include "mcp/service.hpp"
#include "mcp/tool_caller.hpp"
#include "startup/startup_hooks.hpp"

namespace corvane {

void mcp_service_install(const App& app, runtime::Runtime& rt) {
  if (!app.state || !app.state->mcp) return;
  std::shared_ptr<McpRegistry> registry = app.state->mcp;
  registry->set_runtime(&rt);
  // The registry holds the listener: the listener holds no application state.
  App events = app;
  events.state.reset();
  registry->status_listener_install([events](const McpStatusEvent& e) { events_emit_mcp_status(events, e); });
  language_reaction_set("mcp", [](const App& a) {
    if (a.state && a.state->mcp) a.state->mcp->statuses_resend();
  });
  engine::session_tool_resources_install(engine::session_document_searcher(), mcp_tool_caller_new(registry));
}

namespace {
const bool kStartupHook = startup::startup_hooks_edit([](startup::StartupHooks& h) {
  h.mcp_status_listener_install = [](const startup::StartupContext& ctx) {
    if (ctx.app.runtime) mcp_service_install(ctx.app, *ctx.app.runtime);
  };
});
}  // namespace

}  // namespace corvane
