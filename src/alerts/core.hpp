#pragma once
// The alert core: the one entry through which calls, carrier doors and the
// hourly health watch tell the owner about a problem. A problem (its key:
// class, provider, cause) is announced at most once every 30 minutes while
// the calls it affected in between are counted; the state lives in one cell
// of the application state (AlertsShared) and is kept under
// `alerts.throttle`. Raising and
// clearing return at once: texts go out in detached delivery tasks.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"
#include "models/alerts/alerts_status.hpp"
#include "models/enums.hpp"

namespace corvane {
struct AppState;
}

namespace corvane::alerts {

// The kind of error behind an alert.
enum class AlertCause : std::uint8_t { credit = 0, key = 1, rate_limited = 2, unavailable = 3, other = 4 };

// By the error's code alone: no_credit; missing_key, unauthorized;
// rate_limited; timeout, network, provider_unavailable; everything else.
AlertCause alert_cause_of_code(std::string_view code);
inline AlertCause alert_cause_of_code(const AppError& e) { return alert_cause_of_code(e.code); }

// What a caller hands to alert_raise. The class's payload sits beside it:
// `forwarded` for a failure, `backup` for a fallback, `amount` for a balance.
struct AlertEvent {
  std::string detail;                   // the error's first sentence; empty for a balance
  std::optional<std::string> provider;  // provider or carrier id
  AlertClass alert_class = AlertClass::failure;
  bool forwarded = false;               // failure: the call was handed to the owner
  std::string backup;                   // fallback: the provider switched to, for people
  std::string amount;                   // balance: "4.10 EUR"
  std::optional<std::uint8_t> stage;    // 0 listens, 1 thinks, 2 speaks
  AlertCause cause = AlertCause::other;
};

inline constexpr std::int64_t kAlertWindowMs = 1'800'000;

// "{class}|{provider or -}|{cause}", e.g. "Failure|deepgram|Key".
std::string alert_key(const AlertEvent& event);
std::string alert_key(AlertClass alert_class, const std::optional<std::string>& provider, AlertCause cause);

struct ThrottleDecision {
  bool throttled = false;
  bool repeat = false;
  std::uint32_t count = 0;
};
// Counts an occurrence of the key at `now_ms` (`counts`: one per call).
ThrottleDecision throttle_check(Throttle& throttle, const std::string& key, AlertClass alert_class, bool counts,
                                std::int64_t now_ms);
// Drops the failures (and the fallbacks after a clean call); true when a
// failure was there.
bool throttle_clear(Throttle& throttle, bool calls_clean);

// Both return at once; a text that goes out does so in its own task.
// Callers need not look at the results: the text announced (none when
// there is no target or the problem was already announced), and whether
// the resolved notice went out.
std::optional<std::string> alert_raise(AppState& state, AlertEvent event);
bool alert_clear(AppState& state, bool calls_clean);
// The health watch's clean-ups: Health entries whose key is not current,
// every Balance entry.
void throttle_prune_health(AppState& state, const std::vector<std::string>& current_keys);
void throttle_prune_balance(AppState& state);

// Milliseconds of the wall clock since 1970 (the runtime's clock); 0
// before 1970.
std::int64_t alert_now_ms(AppState& state);

// Blocks until no alert text is being delivered any more, at most `limit`;
// false when some still were (corvane-dev waits so before it exits).
bool alert_deliveries_wait(AppState& state, std::chrono::milliseconds limit);

}  // namespace corvane::alerts
