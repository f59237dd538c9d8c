// The MCP service in the programs: `corvane` installs it with its start-up
// MCP step, corvane-cmd calls mcp_service_install itself. The servers' states
// go out again after a language change.
#include "commands/mcp/service_commands.hpp"

#include "app/app_state.hpp"
#include "app/contexts/mcp_context.hpp"
#include "app/events.hpp"
#include "app/language_reactions.hpp"
#include "mcp/service.hpp"
#include "startup/startup_hooks.hpp"

namespace corvane {

void mcp_service_install(const App& app, runtime::Runtime& rt) {
  if (!app.state || !app.state->mcp) return;
  // The registry holds the listener: the listener holds no application
  // state. The event's text keeps its record's field order.
  App events = app;
  events.state.reset();
  mcp_service_install(mcp_context(*app.state), rt,
                      [events](const McpStatusEvent& e) { events_emit_mcp_status(events, e); });
  language_reaction_set("mcp", [](const App& a) {
    if (a.state && a.state->mcp) a.state->mcp->statuses_resend();
  });
}

namespace {
const bool kStartupHook = startup::startup_hooks_edit([](startup::StartupHooks& h) {
  h.mcp_status_listener_install = [](const startup::StartupContext& ctx) {
    if (ctx.app.runtime) mcp_service_install(ctx.app, *ctx.app.runtime);
  };
});
}  // namespace

}  // namespace corvane
