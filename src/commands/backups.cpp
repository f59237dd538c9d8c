// The safety-copy commands: how much room the import's safety copies take,
// and their removal. Both work on the data folder of the application state.
#include "base/app_error.hpp"
#include "app/app_state.hpp"
#include "app/commands/command_table.hpp"
#include "models/results/system_info.hpp"
#include "retention/backups.hpp"

namespace corvane::commands {

namespace {

AppError state_missing() { return app_error_new(codes::internal, "application state missing"); }

Result<BackupsInfo> cmd_backups_info(const App& app) {
  if (!app.state) return state_missing();
  const auto [bytes, count] = retention::backups_measure(app.state->dirs.root);
  return BackupsInfo{static_cast<std::uint32_t>(count), bytes};
}

Result<std::uint32_t> cmd_backups_delete(const App& app) {
  if (!app.state) return state_missing();
  return retention::backups_remove_all(app.state->dirs.root);
}

const CommandRegistration reg_info{"backups_info", &cmd_backups_info};
const CommandRegistration reg_delete{"backups_delete", &cmd_backups_delete};

}  // namespace

}  // namespace corvane::commands
