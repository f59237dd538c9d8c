#include "alerts/core.hpp"

#include <chrono>

#include "alerts/commands.hpp"
#include "alerts/delivery.hpp"
#include "alerts/texts.hpp"
#include "db/access.hpp"
#include "engine/hooks/call_end_hooks.hpp"
#include "engine/hooks/hooks.hpp"
#include "engine/session/session.hpp"
#include "engine/session_start.hpp"
#include "app/app_state.hpp"
#include "app/call_alerts.hpp"
#include "app/contexts/engine_context.hpp"
#include "base/log.hpp"
#include "runtime/runtime.hpp"

namespace corvane::alerts {

AlertCause alert_cause_of_code(std::string_view code) {
  return static_cast<AlertCause>(engine::alert_cause_of_code(code));
}

namespace {

constexpr std::string_view kLog = "alerts";

std::string_view class_key(AlertClass c) {
  switch (c) {
    case AlertClass::failure: return "Failure";
    case AlertClass::fallback: return "Fallback";
    case AlertClass::health: return "Health";
    case AlertClass::balance: return "Balance";
  }
  return "Failure";
}

std::string_view cause_key(AlertCause c) {
  switch (c) {
    case AlertCause::credit: return "Credit";
    case AlertCause::key: return "Key";
    case AlertCause::rate_limited: return "RateLimited";
    case AlertCause::unavailable: return "Unavailable";
    case AlertCause::other: return "Other";
  }
  return "Other";
}

}  // namespace

std::string alert_key(AlertClass alert_class, const std::optional<std::string>& provider, AlertCause cause) {
  return fmt::format("{}|{}|{}", class_key(alert_class), provider ? std::string_view(*provider) : "-",
                     cause_key(cause));
}

std::string alert_key(const AlertEvent& event) { return alert_key(event.alert_class, event.provider, event.cause); }

ThrottleDecision throttle_check(Throttle& throttle, const std::string& key, AlertClass alert_class, bool counts,
                                std::int64_t now_ms) {
  auto it = throttle.entries.find(key);
  if (it == throttle.entries.end()) {
    throttle.entries.emplace(key, Entry{alert_class, now_ms, 0});
    return ThrottleDecision{false, false, counts ? 1u : 0u};
  }
  Entry& entry = it->second;
  const std::uint32_t n = counts ? entry.affected + 1 : entry.affected;
  // A stored time after now (the clock set back, or a crafted setting) counts
  // from now, and one before the epoch from the epoch: the difference cannot
  // overflow, and no value keeps a key silent for longer than one window.
  if (entry.last_sent_ms > now_ms) entry.last_sent_ms = now_ms;
  if (entry.last_sent_ms < 0 && now_ms >= 0) entry.last_sent_ms = 0;
  if (now_ms - entry.last_sent_ms < kAlertWindowMs) {
    entry.affected = n;
    return ThrottleDecision{true, false, n};
  }
  entry.last_sent_ms = now_ms;
  entry.affected = 0;
  return ThrottleDecision{false, true, n};
}

bool throttle_clear(Throttle& throttle, bool calls_clean) {
  bool had_failure = false;
  std::erase_if(throttle.entries, [&](const auto& item) {
    const AlertClass c = item.second.alert_class;
    if (c == AlertClass::failure) had_failure = true;
    return c == AlertClass::failure || (calls_clean && c == AlertClass::fallback);
  });
  return had_failure;
}

namespace {

// Runs `change` on the loaded state under the cell's mutex and writes the
// state back when it changed. The database lock is taken inside.
template <class F>
auto with_throttle(AppState& state, F change) {
  AlertsShared& cell = state.alerts;
  std::lock_guard lock(cell.throttle_mu);
  if (!cell.throttle_loaded) {
    // An unreadable state starts empty and is replaced at the next change.
    auto stored = db::db_alerts_throttle_get(*state.db);
    cell.throttle = stored && stored.value() ? *stored.value() : Throttle{};
    cell.throttle_loaded = true;
  }
  const Throttle snapshot = cell.throttle;
  auto out = change(cell.throttle);
  if (!(cell.throttle == snapshot)) {
    Status saved = db::db_alerts_throttle_set(*state.db, cell.throttle);
    if (!saved) log::warn(kLog, "alerte: starea nu a putut fi salvată: {}", saved.error().message);
  }
  return out;
}

// Counts the delivery in AlertsShared for as long as the task's frame lives.
struct DeliveryCount {
  std::shared_ptr<AppState> state;
  explicit DeliveryCount(std::shared_ptr<AppState> s) : state(std::move(s)) {
    std::lock_guard lock(state->alerts.deliveries_mu);
    ++state->alerts.deliveries;
  }
  DeliveryCount(const DeliveryCount&) = delete;
  DeliveryCount& operator=(const DeliveryCount&) = delete;
  ~DeliveryCount() {
    std::lock_guard lock(state->alerts.deliveries_mu);
    if (--state->alerts.deliveries == 0) state->alerts.deliveries_idle.notify_all();
  }
};

boost::asio::awaitable<void> counted_delivery(std::string text, std::shared_ptr<DeliveryCount> count,
                                              runtime::Runtime& rt) {
  co_await alert_deliver_task(std::move(text), count->state, rt);
}

// Starts the delivery task without waiting for it; without the engine's
// environment (no runtime) the text is only logged as not sent.
void delivery_spawn(AppState& state, std::string text) {
  auto services = engine::engine_services(engine_context(state));
  // The host's context shares this state's ownership: the task keeps it.
  std::shared_ptr<engine::EngineContext> owner = services && services->env.host ? services->env.host->context() : nullptr;
  std::shared_ptr<AppState> shared = owner ? std::shared_ptr<AppState>(owner, &state) : nullptr;
  if (!services || !services->env.rt || !shared) {
    log::warn(kLog, "alerte: nu pot fi trimise acum (serviciile nu sunt pornite)");
    return;
  }
  auto count = std::make_shared<DeliveryCount>(shared);
  services->env.rt->spawn(counted_delivery(std::move(text), std::move(count), *services->env.rt)).detach();
}

void desktop_notify(AppState& state, const std::string& text) {
  auto services = engine::engine_services(engine_context(state));
  if (services && services->env.host) services->env.host->notify(engine::NotifyKind::error, "Corvane", text);
}

}  // namespace

std::int64_t alert_now_ms(AppState& state) {
  auto services = engine::engine_services(engine_context(state));
  const runtime::WallTime now = services && services->env.rt ? services->env.rt->clock().wall_now()
                                                             : std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms > 0 ? ms : 0;
}

std::optional<std::string> alert_raise(AppState& state, AlertEvent event) {
  if (!alerts_has_target(state)) return std::nullopt;
  const std::string key = alert_key(event);
  const bool counts = event.alert_class == AlertClass::failure || event.alert_class == AlertClass::fallback;
  const std::int64_t now = alert_now_ms(state);
  const ThrottleDecision decision = with_throttle(
      state, [&](Throttle& t) { return throttle_check(t, key, event.alert_class, counts, now); });
  if (decision.throttled) {
    log::info(kLog, "alerte: problemă deja anunțată ({}), fără alertă nouă", key);
    return std::nullopt;
  }
  std::string text = alert_text_build(event, decision.count, decision.repeat);
  // A failed call left with the caller needs the owner at the desk too; one
  // already handed to the owner's phone does not.
  if (event.alert_class != AlertClass::failure || event.forwarded) desktop_notify(state, text);
  delivery_spawn(state, text);
  return text;
}

bool alert_clear(AppState& state, bool calls_clean) {
  const bool had_failure = with_throttle(state, [&](Throttle& t) { return throttle_clear(t, calls_clean); });
  // The state is emptied even when nothing can be sent.
  if (!had_failure || !alerts_has_target(state)) return false;
  delivery_spawn(state, i18n::tr(texts::kAlertResolved));
  return true;
}

void throttle_prune_health(AppState& state, const std::vector<std::string>& current_keys) {
  with_throttle(state, [&](Throttle& t) {
    std::erase_if(t.entries, [&](const auto& item) {
      if (item.second.alert_class != AlertClass::health) return false;
      return std::find(current_keys.begin(), current_keys.end(), item.first) == current_keys.end();
    });
    return true;
  });
}

void throttle_prune_balance(AppState& state) {
  with_throttle(state, [&](Throttle& t) {
    std::erase_if(t.entries, [](const auto& item) { return item.second.alert_class == AlertClass::balance; });
    return true;
  });
}

bool alert_deliveries_wait(AppState& state, std::chrono::milliseconds limit) {
  std::unique_lock lock(state.alerts.deliveries_mu);
  return state.alerts.deliveries_idle.wait_for(lock, limit, [&] { return state.alerts.deliveries == 0; });
}

namespace {

// Where the engine's context sends the alerts of a state's calls.
class StateCallAlerts final : public engine::CallAlertSink {
 public:
  explicit StateCallAlerts(AppState& state) : state_(state) {}
  void raise(const engine::CallAlert& a) override {
    AlertEvent event;
    event.detail = a.message;
    event.provider = a.provider;
    event.alert_class = a.kind == engine::CallAlert::Kind::failure ? AlertClass::failure : AlertClass::fallback;
    event.forwarded = a.rescued;
    event.backup = a.backup_label;
    event.stage = a.stage;
    event.cause = static_cast<AlertCause>(a.cause <= 4 ? a.cause : 4);
    (void)alert_raise(state_, std::move(event));
  }
  void clear(bool no_switch) override { (void)alert_clear(state_, no_switch); }

 private:
  // The state owns the sink: it outlives every call of it.
  AppState& state_;
};

const bool kSink = call_alerts_make_install(
    [](AppState& state) -> std::unique_ptr<engine::CallAlertSink> { return std::make_unique<StateCallAlerts>(state); });

}  // namespace

}  // namespace corvane::alerts
