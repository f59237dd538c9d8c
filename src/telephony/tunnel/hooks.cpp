// What the programs get of the tunnel: the start-up launch (run by the
// telephony start when "Take calls" is on, no manual address is set and the
// tunnel is enabled). The tunnel commands are in telephony/commands.
#include "app/app_state.hpp"
#include "startup/startup_hooks.hpp"
#include "telephony/tunnel/runtime.hpp"

namespace corvane::telephony {
namespace {

const bool registered = startup::startup_hooks_edit([](startup::StartupHooks& h) {
  h.tunnel_launch = [](const startup::StartupContext& ctx) {
    if (!ctx.app.state) return;
    (void)tunnel_launch(tunnel_runtime_of(*ctx.app.state), tunnel_host_new(ctx.app));
  };
});

}  // namespace
}  // namespace corvane::telephony
