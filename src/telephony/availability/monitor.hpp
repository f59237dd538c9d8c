#pragma once
// Keeping the availability report current: the last report in the
// application state, `availability:status` when it changes, one desktop
// notice when calls stop coming in for 30 seconds and one when they come
// back, and the monitor task that refreshes on interface events and on a
// timer (5 s while a loss is being timed, else 20 s).
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "i18n/text.hpp"
#include "app/app_state_handle.hpp"
#include "runtime/clock.hpp"
#include "runtime/notify.hpp"
#include "telephony/availability/report.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::telephony {

namespace texts {
extern const i18n::Text kNoticeLost;
extern const i18n::Text kNoticeBack;
}  // namespace texts

struct AvailabilityShared {
  std::mutex last_mu;
  std::optional<Availability> last;
  std::mutex notice_mu;
  std::optional<runtime::TimePoint> down_since;
  bool notified = false;
  runtime::Notify wake;
};

std::shared_ptr<AvailabilityShared> availability_shared_of(AppState& state);

// A down-since instant is set and its notice has not been given yet.
bool availability_problem_pending(AvailabilityShared& shared);

// What the notice step decided for one report.
enum class AvailabilityNotice { none, lost, back };
// The notice state's step for a report seen at `now` (under its lock).
AvailabilityNotice availability_notice_step(AvailabilityShared& shared, const Availability& report, runtime::TimePoint now);

// Collects, builds, stores, emits when changed and gives the notices.
boost::asio::awaitable<Availability> availability_refresh(App app, runtime::Runtime& rt);

// Registers the event listeners and spawns the monitor task on the
// application's runtime (nothing without one).
void availability_monitor_start(const App& app);
// Wakes the monitor (one pending wake is kept).
void availability_wake(AppState& state);

}  // namespace corvane::telephony
