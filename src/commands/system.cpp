// app_info and system_stats: the installation's version and folders, and a
// fresh set of machine figures for the system meter and the hardware panel.
#include <exception>

#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "models/results/system_info.hpp"
#include "platform/notifications.hpp"
#include "platform/system_figures.hpp"
#include "runtime/runtime.hpp"
#include "secrets/vault_where.hpp"

namespace corvane {
namespace {

AppError state_missing() { return app_error_new(codes::internal, "application state missing"); }

Result<AppInfo> cmd_app_info(const App& app) {
  if (!app.state) return state_missing();
  AppInfo info = app_info_for(app.state->dirs);
  const SecretStoreWhere where = secret_vault_where(app.state->vault);
  if (!where.kind.empty()) info.secret_store = where.kind;
  if (!where.folder.empty()) info.secret_store_folder = where.folder;
  if (!app.notifications || app.notifications->reach() == NotificationReach::none) info.notifications = "none";
  return info;
}

const commands::CommandRegistration reg_app_info{"app_info", &cmd_app_info};

// The folder walk and the /proc reads run on the blocking pool, so a large
// models folder never holds a runtime thread.
const commands::AsyncCommandRegistration reg_system_stats{
    "system_stats", [](App app, runtime::Runtime& rt) -> boost::asio::awaitable<Result<SystemStats>> {
      if (!app.state) co_return state_missing();
      std::filesystem::path models = app.state->dirs.models;
      try {
        auto op = rt.spawn_blocking([models] { return system_info().snapshot(models); });
        co_return co_await std::move(op);
      } catch (const std::exception& e) {
        co_return app_error_new(codes::internal, e.what());
      }
    }};

}  // namespace
}  // namespace corvane
