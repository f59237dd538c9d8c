// The availability panel's commands (`availability_status` and
// `availability_retry`, which restarts what the report shows down) and the
// start-up step that starts the monitor.
#include <vector>

#include "db/access.hpp"
#include "db/module_keys.hpp"
#include "db/numbers.hpp"
#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "app/events.hpp"
#include "base/log.hpp"
#include "runtime/runtime.hpp"
#include "startup/startup_hooks.hpp"
#include "telephony/availability/collect.hpp"
#include "telephony/availability/monitor.hpp"
#include "telephony/public_url.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/tunnel/runtime.hpp"

namespace corvane::telephony {

namespace {

namespace asio = boost::asio;

std::int64_t wall_ms(runtime::Clock& clock) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count();
  // A wall clock set before 1970 gives a negative count, which becomes 0.
  return ms < 0 ? 0 : ms;
}

// The connections worth restarting: enabled, with a server, and either not
// running or in error with no call on them.
bool restart_wanted(const sip::SipAccount& account, const std::optional<sip::SipRegStatus>& status) {
  if (!account.enabled || account.config.server.empty()) return false;
  if (!status) return true;
  return status->state == SipRegState::error && status->active_calls == 0;
}

// Takes the accounts one after another and waits for each restart before the next. Without an
// installed account_apply it returns before reading the database. The other callbacks are
// optional: with no status_get, an enabled account with a server counts as not running.
asio::awaitable<void> sip_restarts(App app, runtime::Runtime& rt) {
  const AvailabilitySipSource source = availability_sip_source();
  if (!source.account_apply) co_return;
  std::shared_ptr<AppState> state = app.state;
  // The lambda holds its own shared_ptr, so the state stays alive for the whole blocking read.
  auto listed = co_await rt.spawn_blocking([state] { return sip::db_sip_accounts_list(*state->db); });
  if (!listed) co_return;
  std::vector<std::pair<std::string, AppError>> failures;
  for (const auto& account : *listed) {
    std::optional<sip::SipRegStatus> status;
    if (source.status_get) status = source.status_get(*state, account.id);
    if (!restart_wanted(account, status)) continue;
    if (source.retry_possible && !source.retry_possible(*state, account.id)) continue;
    // The mark is set before the wait and cleared whether the restart succeeds or returns an
    // error, so a report built in between can show the connection as being retried.
    if (source.retry_mark) source.retry_mark(*state, account.id, true);
    sip::SipRegStatus registering;
    registering.state = SipRegState::registering;
    registering.since = wall_ms(rt.clock());
    // Sent before the restart begins, so listeners see the connection registering without waiting
    // for the outcome.
    events_send(events_sink(app), events_envelope_sip_status(sip::SipStatusEvent{account.id, registering}));
    Status applied = co_await source.account_apply(app, account.id);
    if (source.retry_mark) source.retry_mark(*state, account.id, false);
    // One failure doesn't stop the loop. It is kept with the account's label, or its id when the
    // label is empty, and logged after the last account.
    if (!applied) failures.emplace_back(account.label.empty() ? account.id : account.label, applied.error());
  }
  for (const auto& [label, error] : failures) {
    log::warn(kAvailabilityModule, "sip[{}]: reîncercarea a eșuat: {}", label, error.message);
  }
}

// SIP connections are restarted first, then the tunnel, then the numbers' addresses. Failures
// along the way aren't returned as errors; the caller gets the report of the closing refresh,
// which is built after these steps.
asio::awaitable<Availability> availability_retry(App app, runtime::Runtime& rt) {
  co_await sip_restarts(app, rt);
  std::shared_ptr<AppState> state = app.state;
  struct Reads {
    bool tunnel_wanted = false;
    bool numbers_in_error = false;
  };
  const Reads reads = co_await rt.spawn_blocking([state] {
    Reads r;
    const Settings settings = app_state_settings(*state);
    auto enabled = db::db_setting_get_bool(*state->db, db::keys::kTwilioTunnelEnabled);
    // A manually set public URL rules the tunnel out, and a setting that is absent or can't be
    // read counts as off.
    r.tunnel_wanted = !settings.public_url && enabled && enabled->value_or(false);
    if (auto numbers = db::db_numbers_list(*state->db)) {
      for (const auto& n : *numbers) {
        if (n.provider == NumberProvider::twilio && n.route == NumberRoute::stream && n.status == NumberStatus::error) {
          r.numbers_in_error = true;
        }
      }
    }
    return r;
  });
  if (reads.tunnel_wanted) {
    auto tunnel = tunnel_runtime_of(*state);
    const TunnelPhase phase = tunnel_snapshot(*tunnel).state;
    // A tunnel that is downloading, starting or running is left alone, so a retry doesn't launch a
    // second one over it.
    if (phase == TunnelPhase::stopped || phase == TunnelPhase::error) (void)tunnel_launch(tunnel, tunnel_host_new(app));
  }
  if (reads.numbers_in_error) (void)co_await public_url_sync(app, true);
  co_return co_await availability_refresh(app, rt);
}

const commands::AsyncCommandRegistration reg_status{
    "availability_status", [](App app, runtime::Runtime& rt) -> asio::awaitable<Result<Availability>> {
      co_return co_await availability_refresh(app, rt);
    }};

const commands::AsyncCommandRegistration reg_retry{
    "availability_retry", [](App app, runtime::Runtime& rt) -> asio::awaitable<Result<Availability>> {
      co_return co_await availability_retry(app, rt);
    }};

// The hook is set as a side effect of initialising this constant; the monitor itself starts later,
// when start-up calls the hook with its context.
const bool registered = startup::startup_hooks_edit([](startup::StartupHooks& h) {
  h.availability_monitor_start = [](const startup::StartupContext& ctx) { availability_monitor_start(ctx.app); };
});

}  // namespace
}  // namespace corvane::telephony
