/*
 * Runs a carrier's disconnect as one coroutine: lock, account read, stop of its user agent, the
 * caller's steps, then the signals. The guard lives until the coroutine ends, so two disconnects
 * can't interleave.
 */
#include "telephony/carrier_disconnect.hpp"

#include "app/app_state.hpp"
#include "app/events.hpp"
#include "app/sip_control.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/runtime.hpp"

namespace corvane::telephony {

boost::asio::awaitable<Result<sip::ProvisionReport>> carrier_disconnect(App app, runtime::Runtime& rt,
                                                                       CarrierAccountRead account_read,
                                                                       CarrierDisconnectSteps steps) {
  std::shared_ptr<AppState> state = app.state;
  auto locking = state->provision_lock.lock();
  runtime::AsyncMutex::Guard guard = co_await std::move(locking);

  // The captured shared_ptr keeps the state alive while the read runs on the blocking pool.
  auto first = co_await rt.spawn_blocking([state, account_read] { return account_read(*state->db); });
  if (!first) co_return std::move(first).error();
  if (first.value()) co_await sip_control_stop(app, rt, first.value()->id);

  auto body = steps(state, rt);
  // A failure stays in outcome instead of returning here, so both signals still go out after steps
  // that stopped partway.
  auto outcome = co_await std::move(body);
  events_emit_data_changed(app, DataEntity::numbers, std::nullopt);
  state->carrier_change_notify.notify_one();
  co_return outcome;
}

}  // namespace corvane::telephony
