// The update commands: the status, a check from the interface and the
// install request (putting an installation off is `update_later`).
#include "app/commands/async_command.hpp"
#include "app/commands/command_table.hpp"
#include "runtime/runtime.hpp"
#include "updates/mod.hpp"

namespace corvane::updates {
namespace {

AppError updater_missing() { return app_error_new(codes::internal, "updater state missing"); }

Result<UpdaterStatus> cmd_update_status(const App& app) {
  if (!app.updates) return updater_missing();
  return updates_status_snapshot(*app.updates);
}

const commands::CommandRegistration reg_status{"update_status", &cmd_update_status};

// Answers after the check has ended (the check itself is bounded to 50 s);
// with updates off, or while another step runs, at once.
const commands::AsyncCommandRegistration reg_check{
    "update_check", [](App app, runtime::Runtime& rt) -> boost::asio::awaitable<Result<UpdaterStatus>> {
      if (!app.updates) co_return updater_missing();
      if (!app.runtime) app.runtime = &rt;  // the follow-up tasks run beside the call
      if (app.updates->enabled && updates_begin_check(*app.updates)) co_await update_check_once(app, true);
      co_return updates_status_snapshot(*app.updates);
    }};

const commands::CommandRegistration reg_install{"update_install", &update_install_request};

}  // namespace
}  // namespace corvane::updates
