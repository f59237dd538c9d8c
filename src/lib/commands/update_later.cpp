/*
 * Puts off a pending update: under the updater's lock the install request is dropped and a wait
 * for calls falls back to ready, then the new status goes out as an event and back to the caller.
 */
#include "lib/commands/update_later.hpp"

#include "lib/app_state_handle.hpp"
#include "lib/commands/command_table.hpp"
#include "lib/events.hpp"

namespace corvane::commands {

void update_later_apply(updates::UpdaterStatus& status) {
  using updates::UpdatePhase;
  // An install already under way is left untouched, its request flag included.
  if (status.phase == UpdatePhase::installing) return;
  status.install_requested = false;
  if (status.phase == UpdatePhase::waiting_for_calls) {
    status.phase = UpdatePhase::ready;
    status.active_calls = 0;
  }
}

namespace {

Result<updates::UpdaterStatus> update_later(const App& app) {
  if (!app.updates) return app_error_new(codes::internal, "updater state missing");
  {
    std::lock_guard lock(app.updates->mu);
    update_later_apply(app.updates->status);
  }
  events_emit_update_status(app, updates::updates_status_snapshot(*app.updates));
  return updates::updates_status_snapshot(*app.updates);
}

const CommandRegistration reg{"update_later", &update_later};

}  // namespace
}  // namespace corvane::commands
