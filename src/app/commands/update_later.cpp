/*
 * Applies the "later" choice to the shared updater status, then announces the new status and
 * answers with it.
 */
#include "app/app_state_handle.hpp"
#include "app/commands/command_table.hpp"
#include "app/events.hpp"
#include "models/results/update_later.hpp"

namespace corvane::commands {

namespace {

Result<updates::UpdaterStatus> update_later(const App& app) {
  if (!app.updates) return app_error_new(codes::internal, "updater state missing");
  {
    // Held for the change only, so the event goes out with mu released.
    std::lock_guard lock(app.updates->mu);
    update_later_apply(app.updates->status);
  }
  events_emit_update_status(app, updates::updates_status_snapshot(*app.updates));
  return updates::updates_status_snapshot(*app.updates);
}

const CommandRegistration reg{"update_later", &update_later};

}  // namespace
}  // namespace corvane::commands
