// The command `zadarma_connect`: the Zadarma connection made under the
// carrier provisioning lock, the numbers announced as changed whatever the
// outcome, the connection's user agent (re)started, and the status.
#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "app/events.hpp"
#include "app/sip_control.hpp"
#include "runtime/runtime.hpp"
#include "telephony/zadarma/connect.hpp"
#include "telephony/zadarma/status.hpp"

namespace corvane::zadarma {
namespace {

template <class T>
using Async = boost::asio::awaitable<T>;

Async<Result<ZadarmaStatus>> zadarma_connect(App app, runtime::Runtime& rt, std::optional<std::string> server,
                                             std::optional<std::string> sip_login,
                                             std::optional<std::string> sip_password,
                                             std::optional<std::string> api_key,
                                             std::optional<std::string> api_secret) {
  auto locking = app.state->provision_lock.lock();
  // The guard is a local of the coroutine, so the provisioning lock stays held across every await
  // below, until the status has been built. Another command that takes the same lock waits for the
  // whole connection, not just for the first step.
  runtime::AsyncMutex::Guard guard = co_await std::move(locking);
  ZadarmaConnectInput input{std::move(server), std::move(sip_login), std::move(sip_password), std::move(api_key),
                            std::move(api_secret)};
  auto run = zadarma_connect_run(app, rt, std::move(input));
  auto account = co_await std::move(run);
  // Sent before the error check because a run that fails halfway may already have changed some
  // numbers, and listeners would otherwise go on showing the old state.
  events_emit_data_changed(app, DataEntity::numbers, std::nullopt);
  if (!account) co_return std::move(account).error();
  auto start = sip_control_start(app, rt, account->id);
  Status started = co_await std::move(start);
  // A failed start returns here with the account already written by the run; the notification
  // below is then skipped.
  if (!started) co_return std::move(started).error();
  app.state->carrier_change_notify.notify_one();
  co_return co_await zadarma_status_build(app, rt);
}

const commands::AsyncCommandRegistration reg_connect{"zadarma_connect", zadarma_connect};

}  // namespace
}  // namespace corvane::zadarma
