// Fitting the main window to the monitor's work area.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "platform/shell/fake_shell.hpp"
#include "startup/window_fit.hpp"

namespace corvane::startup {
namespace {

using shell::FakeShell;
using shell::MonitorArea;

struct FitCase {
  const char* name;
  WindowFitInput in;
  std::optional<WindowPlacement> want;
};

TEST(WindowFit, ComputeCases) {
  const FitCase cases[] = {
      // The laptop screen: height shrinks to the work area, width stays.
      {"laptop", {{0, 0, 1366, 728, 1.0}, 1024, 680, {1296, 839}, {1280, 800}},
       WindowPlacement{{1024, 680}, {1280, 689}, 35, 0}},
      {"offset work area", {{100, 50, 1366, 728, 1.0}, 1024, 680, {1296, 839}, {1280, 800}},
       WindowPlacement{{1024, 680}, {1280, 689}, 135, 50}},
      {"fits: untouched", {{0, 0, 1920, 1040, 1.0}, 1024, 680, {1296, 839}, {1280, 800}}, std::nullopt},
      {"fits exactly", {{0, 0, 1296, 839, 1.0}, 1024, 680, {1296, 839}, {1280, 800}}, std::nullopt},
      // Smaller than 800 by 520: the floor wins and the window starts at the corner.
      {"tiny work area", {{10, 20, 700, 400, 1.0}, 1024, 680, {1296, 839}, {1280, 800}},
       WindowPlacement{{800, 520}, {800, 520}, 10, 20}},
      // A configured minimum below the floor is the floor instead.
      {"small configured minimum", {{0, 0, 600, 400, 1.0}, 300, 200, {1296, 839}, {1280, 800}},
       WindowPlacement{{300, 200}, {584, 361}, 0, 0}},
      // Scale 1.5: the floor 1200 by 780, the minimum 1536 by 1020.
      {"hidpi", {{0, 0, 1600, 900, 1.5}, 1024, 680, {1936, 1250}, {1920, 1200}},
       WindowPlacement{{1536, 850}, {1584, 850}, 0, 0}},
      // Scale 1.25: the floor 1000 by 650 beats a 600-pixel work area.
      {"rounding", {{0, 0, 1000, 600, 1.25}, 1025, 801, {1600, 1000}, {1600, 1000}},
       WindowPlacement{{1000, 650}, {1000, 650}, 0, 0}},
      // No packaged window record: its minimum counts as 0.
      {"no minimum", {{0, 0, 1366, 728, 1.0}, 0, 0, {1296, 839}, {1280, 800}},
       WindowPlacement{{0, 0}, {1280, 689}, 35, 0}},
      // A frame bigger than the work area leaves nothing available.
      {"frame only", {{0, 0, 10, 10, 1.0}, 1024, 680, {1300, 860}, {1280, 800}},
       WindowPlacement{{800, 520}, {800, 520}, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_fit_compute(c.in), c.want) << c.name;
  }
}

TEST(WindowFit, RoundsHalfAwayFromZero) {
  // A minimum below the floor and above the work area is the size itself:
  // 797 × 0.5 = 398.5 → 399 and 517 × 0.5 = 258.5 → 259 (not 398 and 258).
  WindowFitInput in{{0, 0, 100, 100, 0.5}, 797, 517, {2000, 2000}, {2000, 2000}};
  auto p = window_fit_compute(in);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (WindowPlacement{{399, 259}, {399, 259}, 0, 0}));
}

TEST(WindowFit, AppliesMinimumThenSizeThenPositionAndLogs) {
  FakeShell shell;
  shell.current_monitor = MonitorArea{0, 0, 1366, 728, 1.0};
  log::Capture capture;
  ASSERT_TRUE(main_window_fit(shell, kMainWindow));
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"current_monitor", "primary_monitor", "outer_size",
                                                     "inner_size", "set_min_size 1024x680",
                                                     "set_size 1280x689", "set_position 35,0"}));
  ASSERT_EQ(capture.count(log::Level::info, "corvane_lib"), 1u);
  EXPECT_EQ(capture.records().back().text,
            "fereastra principală potrivită la zona de lucru (1280×689 px fizici, scalare 1)");
}

TEST(WindowFit, UsesThePrimaryMonitorWhenThereIsNoCurrentOne) {
  FakeShell shell;
  shell.primary = MonitorArea{0, 0, 1366, 728, 1.0};
  ASSERT_TRUE(main_window_fit(shell, kMainWindow));
  EXPECT_EQ(shell.calls().back(), "set_position 35,0");
}

TEST(WindowFit, NoMonitorOrAFittingWindowChangesNothing) {
  FakeShell none;
  log::Capture capture;
  ASSERT_TRUE(main_window_fit(none, kMainWindow));
  EXPECT_EQ(none.calls(), (std::vector<std::string>{"current_monitor", "primary_monitor"}));

  FakeShell fits;
  fits.current_monitor = MonitorArea{0, 0, 1920, 1040, 1.0};
  ASSERT_TRUE(main_window_fit(fits, kMainWindow));
  EXPECT_EQ(fits.calls().size(), 4u);  // monitors and sizes only
  EXPECT_TRUE(capture.records().empty());
}

TEST(WindowFit, TheFirstFailingRequestIsReturned) {
  struct Case {
    const char* failing;
    std::size_t calls;
  };
  for (auto c : {Case{"primary_monitor", 2}, Case{"current_monitor", 1}, Case{"outer_size", 3},
                 Case{"set_min_size", 5}, Case{"set_size", 6}, Case{"set_position", 7}}) {
    FakeShell shell;
    shell.current_monitor = MonitorArea{0, 0, 1366, 728, 1.0};
    shell.failing = {c.failing};
    auto r = main_window_fit(shell, kMainWindow);
    ASSERT_FALSE(r) << c.failing;
    EXPECT_EQ(r.error().message, std::string(c.failing) + " failed");
    EXPECT_EQ(shell.calls().size(), c.calls) << c.failing;
  }
}

}  // namespace
}  // namespace corvane::startup
