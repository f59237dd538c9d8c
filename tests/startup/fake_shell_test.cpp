// The test shell itself: window-thread hand-over and the event loop.
#include <gtest/gtest.h>

#include <thread>

#include "app/tray.hpp"
#include "platform/shell/fake_shell.hpp"

namespace corvane::shell {
namespace {

TEST(FakeShell, JobsFromOtherThreadsWaitForTheLoopInPostingOrder) {
  FakeShell shell;
  std::vector<int> ran;
  ASSERT_TRUE(shell.post_to_window([&] { ran.push_back(0); }));  // window thread: at once
  EXPECT_EQ(ran, std::vector<int>{0});
  // The vector needs no lock: jobs posted from here run inside run() on the test's thread, after
  // the join. An ASSERT in the lambda leaves only the lambda.
  std::thread other([&] {
    EXPECT_FALSE(shell.on_window_thread());
    ASSERT_TRUE(shell.post_to_window([&] { ran.push_back(1); }));
    ASSERT_TRUE(shell.post_to_window([&] { ran.push_back(2); }));
    // Posted last, so jobs 1 and 2 run before the loop ends and run() returns 7.
    ASSERT_TRUE(shell.post_to_window([&] { shell.exit(7); }));
  });
  other.join();
  EXPECT_EQ(ran, std::vector<int>{0});
  EXPECT_EQ(shell.run(), 7);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

TEST(FakeShell, CloseToTrayFollowsTheSetting) {
  // With keep true the close is handled, the window hidden and no exit status set; with false all
  // three are the other way round.
  for (bool keep : {true, false}) {
    FakeShell shell;
    shell.set_window_event_handler([&](WindowEvent e) { return tray_on_window_event(shell, e, keep); });
    EXPECT_EQ(shell.send_window_event(WindowEvent::close_requested), keep);
    EXPECT_EQ(shell.visible(), !keep);
    EXPECT_EQ(shell.exit_status().has_value(), !keep);  // the only window closed: the application ends
  }
}

TEST(FakeShell, TrayQuitEndsWithStatusZeroAndShowBringsTheWindowBack) {
  FakeShell shell;
  ASSERT_TRUE(tray_sync(shell, true));
  // Hidden first, so the window can only be visible again because of the click.
  ASSERT_TRUE(shell.window_hide());
  shell.click_tray_icon(TrayEvent::left_click_released);
  EXPECT_TRUE(shell.visible());
  shell.click_tray_item("quit");
  EXPECT_EQ(shell.exit_status(), 0);
}

}  // namespace
}  // namespace corvane::shell
