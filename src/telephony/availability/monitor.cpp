/*
 * Runs a refresh cycle: collect and compute on a blocking thread, compare with the stored report,
 * emit a change, then step the notice state. The monitor task and direct callers of the refresh
 * share one AvailabilityShared, whose last report and notice fields are each guarded by their own
 * mutex. Between passes the task waits for a wake from an interface event or for the end of a
 * period.
 */
#include "telephony/availability/monitor.hpp"

#include "app/settings_change.hpp"
#include "app/app_state.hpp"
#include "app/events.hpp"
#include "base/log.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "telephony/availability/collect.hpp"
#include "util/event_wake.hpp"

namespace corvane::telephony {

namespace texts {
CORVANE_TEXT(kNoticeLost, "availability.notice_lost", "Corvane nu preia apelurile", "Corvane isn't taking calls",
             "Corvane non accetta le chiamate", "Corvane no está atendiendo llamadas");
CORVANE_TEXT(kNoticeBack, "availability.notice_back", "Corvane preia din nou apelurile", "Corvane is taking calls again",
             "Corvane accetta di nuovo le chiamate", "Corvane vuelve a atender llamadas");
}  // namespace texts

namespace {

namespace asio = boost::asio;

constexpr auto kLossNotice = std::chrono::seconds(30);
// While a loss is being timed, the shorter period lets the notice come about 5 s after the 30 s
// limit at the latest, instead of about 20 s.
constexpr auto kPendingPeriod = std::chrono::seconds(5);
constexpr auto kIdlePeriod = std::chrono::seconds(20);
constexpr auto kBurst = std::chrono::milliseconds(250);
constexpr const char* kWakeEvents[] = {"sip:status", "tunnel:status", "server:status",
                                       "data:changed", "call:started", "call:ended"};

// Waits for a wake or the deadline; true on a wake.
asio::awaitable<bool> wake_or_deadline(AvailabilityShared& shared, runtime::Clock& clock, runtime::TimePoint at) {
  // Turns a notify into a channel item, so that one receive can wait for either the wake or the
  // deadline.
  auto [tx, rx] = runtime::unbounded_channel<int>();
  const std::uint64_t id = shared.wake.on_notify([tx = tx]() mutable { tx.try_send(1); });
  auto got = co_await rx.recv_until(clock, at);
  // Removed on both outcomes; otherwise each pass of the monitor would leave another callback
  // behind.
  if (id) shared.wake.remove(id);
  co_return got.has_item();
}

asio::awaitable<void> monitor_task(App app, runtime::Runtime& rt, std::shared_ptr<AvailabilityShared> shared) {
  for (;;) {
    (void)co_await availability_refresh(app, rt);
    const auto period = availability_problem_pending(*shared) ? kPendingPeriod : kIdlePeriod;
    if (co_await wake_or_deadline(*shared, rt.clock(), rt.clock().now() + period)) {
      // Several events can follow one change. The 250 ms pause gathers them, and taking the stored
      // wake afterwards keeps them from causing a second refresh.
      co_await runtime::sleep_for(rt.clock(), kBurst);
      // The burst that followed the wake is answered by this one refresh.
      (void)shared->wake.try_take();
    }
  }
}

}  // namespace

std::shared_ptr<AvailabilityShared> availability_shared_of(AppState& state) {
  return state.telephony.availability.get_or_init([] { return std::make_shared<AvailabilityShared>(); });
}

bool availability_problem_pending(AvailabilityShared& shared) {
  std::lock_guard lock(shared.notice_mu);
  return shared.down_since.has_value() && !shared.notified;
}

// Offline at 0 s starts the timing, connecting at 10 s leaves it running, and offline at 30 s
// gives lost, once. Online then gives back and clears both fields. Partial, unconfigured or
// intentional offline stops the timing but keeps notified, so a later online still gives back, and
// a new loss before that gives no second lost.
AvailabilityNotice availability_notice_step(AvailabilityShared& shared, const Availability& report, runtime::TimePoint now) {
  std::lock_guard lock(shared.notice_mu);
  auto check = [&] {
    if (!shared.notified && shared.down_since && now - *shared.down_since >= kLossNotice) {
      shared.notified = true;
      return AvailabilityNotice::lost;
    }
    return AvailabilityNotice::none;
  };
  switch (report.level) {
    case AvailabilityLevel::online:
      shared.down_since.reset();
      if (std::exchange(shared.notified, false)) return AvailabilityNotice::back;
      return AvailabilityNotice::none;
    case AvailabilityLevel::offline:
      if (!report.intentional) {
        if (!shared.down_since) shared.down_since = now;
        return check();
      }
      break;
    case AvailabilityLevel::connecting:
      return shared.down_since ? check() : AvailabilityNotice::none;
    default:
      break;
  }
  shared.down_since.reset();
  return AvailabilityNotice::none;
}

asio::awaitable<Availability> availability_refresh(App app, runtime::Runtime& rt) {
  std::shared_ptr<AppState> state = app.state;
  Availability report = co_await rt.spawn_blocking(
      [state, &rt] { return availability_checks(availability_inputs_collect(*state, rt.clock())); });
  auto shared = availability_shared_of(*state);
  bool changed = true;
  {
    // Compare and replace happen under one lock, since refreshes can overlap. The block ends
    // before the next co_await, so the mutex isn't held across a suspension.
    std::lock_guard lock(shared->last_mu);
    changed = !shared->last || !availability_same(*shared->last, report);
    shared->last = report;
  }
  if (changed) events_emit_availability_status(app, report);
  const AvailabilityNotice notice = availability_notice_step(*shared, report, rt.clock().now());
  if (notice != AvailabilityNotice::none) {
    const std::string title = i18n::tr(notice == AvailabilityNotice::lost ? texts::kNoticeLost : texts::kNoticeBack);
    const std::string body = report.reason;
    log::info(kAvailabilityModule, "disponibilitate: {} — {}", title, body);
    // A failure to show the notice is only logged: notified is already set, so the same loss isn't
    // announced again.
    auto shown = co_await rt.spawn_blocking(
        [app, title, body] { return notification_show(app, NotificationKind::availability, title, body); });
    if (!shown) log::warn(kAvailabilityModule, "notificare: {}", shown.error().text());
  }
  co_return report;
}

void availability_monitor_start(const App& app) {
  if (!app.state || !app.runtime) return;
  auto shared = availability_shared_of(*app.state);
  for (const char* name : kWakeEvents) {
    // The listeners only signal and leave the work to the task, so a run of events doesn't start a
    // refresh for each one.
    app.events->listen(name, [shared](std::string_view, const std::string&) {
      util::event_wake_handler(shared->wake, json::Value());
    });
  }
  app.runtime->spawn(monitor_task(app, *app.runtime, shared)).detach();
}

void availability_wake(AppState& state) { availability_shared_of(state).get()->wake.notify_one(); }

}  // namespace corvane::telephony
