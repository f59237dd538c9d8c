// Keeping the report current: the notices of a lost and a restored
// availability, the event only on a change, and the monitor's refreshes on
// events and on its timer.
#include <gtest/gtest.h>

#include <atomic>

#include "common/peer_run.hpp"
#include "common/temp_dir.hpp"
#include "db/migrations.hpp"
#include "db/open.hpp"
#include "db/sqlite.hpp"
#include "app/app_state.hpp"
#include "app/commands/runtime_spawner.hpp"
#include "app/events.hpp"
#include "platform/secret_store_memory.hpp"
#include "runtime/runtime.hpp"
#include "telephony/availability/monitor.hpp"

namespace corvane::telephony {
namespace {

// The reason is the same in each report, so reports built here differ only in their level and in
// whether the stop was intended.
Availability report(AvailabilityLevel level, bool intentional = false) {
  Availability a;
  a.level = level;
  a.intentional = intentional;
  a.reason = "r";
  return a;
}

// The step function takes the time as an argument, so the clock only supplies a starting point and
// is never advanced. Each call is one report, and the shared state carries the start of the loss
// from one to the next.
TEST(AvailabilityNotices, OneNoticeAfterThirtySecondsOfLossAndOneOnReturn) {
  AvailabilityShared shared;
  runtime::ManualClock clock;
  const auto t0 = clock.now();
  using N = AvailabilityNotice;
  EXPECT_EQ(availability_notice_step(shared, report(AvailabilityLevel::offline), t0), N::none);
  EXPECT_TRUE(availability_problem_pending(shared));
  EXPECT_EQ(availability_notice_step(shared, report(AvailabilityLevel::offline), t0 + std::chrono::seconds(29)), N::none);
  // A connection starting does not stop the clock.
  EXPECT_EQ(availability_notice_step(shared, report(AvailabilityLevel::connecting), t0 + std::chrono::seconds(30)), N::lost);
  // Once the notice is given nothing is pending, though the loss goes on. The offline report at 90
  // s therefore brings no second notice.
  EXPECT_FALSE(availability_problem_pending(shared));
  EXPECT_EQ(availability_notice_step(shared, report(AvailabilityLevel::offline), t0 + std::chrono::seconds(90)), N::none);
  // The return is announced because the loss was. It is announced once, so the next online report
  // is silent.
  EXPECT_EQ(availability_notice_step(shared, report(AvailabilityLevel::online), t0 + std::chrono::seconds(91)), N::back);
  EXPECT_EQ(availability_notice_step(shared, report(AvailabilityLevel::online), t0 + std::chrono::seconds(92)), N::none);
}

TEST(AvailabilityNotices, StartingAConnectionOrAnIntentionalStopStartsNoClock) {
  AvailabilityShared shared;
  runtime::ManualClock clock;
  const auto t0 = clock.now();
  EXPECT_EQ(availability_notice_step(shared, report(AvailabilityLevel::connecting), t0), AvailabilityNotice::none);
  EXPECT_FALSE(availability_problem_pending(shared));
  availability_notice_step(shared, report(AvailabilityLevel::offline), t0);
  // The intentional stop wipes the start recorded at t0.
  availability_notice_step(shared, report(AvailabilityLevel::offline, true), t0 + std::chrono::seconds(10));
  EXPECT_FALSE(availability_problem_pending(shared));
  // This is 35 s after the first loss but the start of a new count. If the old start had survived
  // the intentional stop, the answer here would be a loss notice.
  EXPECT_EQ(availability_notice_step(shared, report(AvailabilityLevel::offline), t0 + std::chrono::seconds(35)),
            AvailabilityNotice::none);
  // Another 35 s later, a partial availability ends the count instead of completing it. No return
  // is announced either, since no loss was.
  EXPECT_EQ(availability_notice_step(shared, report(AvailabilityLevel::partial), t0 + std::chrono::seconds(70)),
            AvailabilityNotice::none);
  EXPECT_FALSE(availability_problem_pending(shared));
}

TEST(AvailabilityReport, TwoReportsApartOnlyInTheirTimeAreTheSame) {
  Availability a = report(AvailabilityLevel::online);
  Availability b = a;
  // The time of the check is left out of the comparison. Otherwise each refresh would count as a
  // change and send an event.
  b.checked_at = 99;
  EXPECT_TRUE(availability_same(a, b));
  b.active_calls = 1;
  EXPECT_FALSE(availability_same(a, b));
}

// The clock stands before the runtime that keeps its address, so it is built earlier and destroyed
// later.
struct MonitorWorld {
  testing::TempFolder dir{"corvane-availability"};
  runtime::ManualClock clock;
  runtime::Runtime rt{runtime::RuntimeOptions{2, 2, &clock}};
  App app;
  // Atomic because the listener may run on a runtime thread while the test reads the count.
  std::atomic<int> emitted{0};

  MonitorWorld() {
    auto conn = db::db_open_memory(db::kSchemaVersion);
    auto state = app_state_new(std::move(conn).value(), DataDirs{}, secret_vault_with_store(std::make_shared<MemorySecretStore>()));
    app.state = std::move(state).value();
    commands::app_runtime_attach(app, rt);
    app.events->listen("availability:status", [this](std::string_view, const std::string&) { ++emitted; });
  }
  // Stops the runtime before the members go, while the app and the counter that its tasks use
  // still exist.
  ~MonitorWorld() { rt.shutdown(); }
};

TEST(AvailabilityRefresh, EmitsOnlyWhenTheReportChanged) {
  MonitorWorld w;
  // There are no numbers, so the report is unconfigured. With no earlier report to compare it to,
  // it counts as a change and sends the first event.
  const Availability first = w.rt.block_on(availability_refresh(w.app, w.rt));
  EXPECT_EQ(first.level, AvailabilityLevel::unconfigured);
  EXPECT_EQ(w.emitted.load(), 1);
  w.clock.advance(std::chrono::seconds(5));
  w.rt.block_on(availability_refresh(w.app, w.rt));
  EXPECT_EQ(w.emitted.load(), 1);
  // The second report sent no event but was still stored: its time is 5 s, or 5000 ms, later.
  EXPECT_EQ(availability_shared_of(*w.app.state)->last->checked_at, first.checked_at + 5000);
}

TEST(AvailabilityMonitor, ABurstOfEventsGivesOneRefreshAndTheTimerWaitsTwentySeconds) {
  MonitorWorld w;
  availability_monitor_start(w.app);
  auto shared = availability_shared_of(*w.app.state);
  // The first refresh runs at once, then the monitor waits 20 s.
  ASSERT_TRUE(w.clock.wait_pending(1));
  EXPECT_EQ(w.emitted.load(), 1);
  // Refreshes of an unchanged report send no event, so the event count can't show them. The test
  // follows the monitor by the number of timers it has set since this point.
  const std::uint64_t armed = w.clock.armed_total();
  for (int i = 0; i < 3; ++i) events_emit_data_changed(w.app, DataEntity::numbers, std::nullopt);
  // The wake ends the wait; the burst pause is the next timer.
  ASSERT_TRUE(testing::wait_until([&] { return w.clock.armed_total() == armed + 1; }));
  // Ends the burst pause. The monitor refreshes and sets its next timer, the second since the
  // count was taken.
  w.clock.advance(std::chrono::milliseconds(250));
  ASSERT_TRUE(testing::wait_until([&] { return w.clock.armed_total() == armed + 2; }));
  // One refresh after the burst, and the wait that follows is the idle one.
  w.clock.advance(std::chrono::milliseconds(19999));
  EXPECT_EQ(w.clock.armed_total(), armed + 2);
  // Completes 20000 ms. One millisecond earlier no new timer had been set, so the idle wait is
  // exactly 20 s.
  w.clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(testing::wait_until([&] { return w.clock.armed_total() == armed + 3; }));
}

}  // namespace
}  // namespace corvane::telephony
