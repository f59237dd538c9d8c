// What the programs get of the local server: the start-up step and the
// exit step (installed at load time, run only by the program's own
// start-up and exit, so tools that never start the server never stop it
// either), the restart on a port change (installed when the program starts
// the server; a tool only saves the port) with the status sent again after a
// language change, and the `server_status` command.
#include "app/settings_change.hpp"
#include "app/app_state.hpp"
#include "app/commands/command_table.hpp"
#include "app/events.hpp"
#include "app/language_reactions.hpp"
#include "app/server_state.hpp"
#include "server/local_server.hpp"
#include "startup/startup_hooks.hpp"

namespace corvane::server {
namespace {

const bool registered = startup::startup_hooks_edit([](startup::StartupHooks& h) {
  h.server_run = [](const startup::StartupContext& ctx, std::uint16_t port) {
    settings_reactions_edit([](SettingsReactions& r) {
      r.server_restart = server_restart_spawn;
    });
    language_reaction_set("server", [](const App& app) {
      if (app.state) events_emit_server_status(app, server_status_build(*app.state));
    });
    server_run(ctx.app, port);
  };
  h.server_stop = [](const App& app) { server_stop(app); };
});

const commands::CommandRegistration reg_status{
    "server_status", [](const App& app) -> Result<services::ServerStatus> { return server_status_build(*app.state); }};

}  // namespace
}  // namespace corvane::server
