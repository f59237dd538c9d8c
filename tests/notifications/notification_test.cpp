// Desktop notifications against a fake notification server that owns
// org.freedesktop.Notifications on the private session bus of the test run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/log.hpp"
#include "notifications/fake_notification_server.hpp"
#include "platform/notifications.hpp"

namespace corvane {
namespace {

using testing::FakeNotificationServer;

// Calls the service directly, without a command, settings or translation, so a failure here points
// to the D-Bus side.
TEST(Notifications, OneNotificationReachesTheNotificationServer) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  FakeNotificationServer server;
  ASSERT_TRUE(server.owns_name());
  DbusNotifications notifications(5000);
  auto st = notifications.show("Corvane", "Notificările funcționează. Așa vei afla când un agent transferă un apel.");
  ASSERT_TRUE(st.ok()) << st.error().message;
  auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].app_name, "Corvane");
  EXPECT_EQ(got[0].summary, "Corvane");
  EXPECT_EQ(got[0].body, "Notificările funcționează. Așa vei afla când un agent transferă un apel.");
}

// Needs the name to be free, so no fake server may be alive in this test. The error must come back
// as a status and leave exactly one warning in the log.
TEST(Notifications, NoServerGivesAnErrorAndOneLogLine) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  DbusNotifications notifications(2000);
  log::Capture capture;
  auto st = notifications.show("Corvane", "x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().code, "internal");
  EXPECT_EQ(capture.count(log::Level::warn, "corvane_lib::platform::notifications"), 1u);
}

// Asks the same object twice, before and after a server appears. The answer must change from none
// to answers, so reach() cannot keep its first result.
TEST(Notifications, ReachSaysWhetherAServerOwnsTheName) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  DbusNotifications notifications(2000);
  EXPECT_EQ(notifications.reach(), NotificationReach::none);
  {
    // The inner scope ends the server's life before notifications is destroyed, and its destructor
    // waits for the server thread to finish.
    FakeNotificationServer server;
    ASSERT_TRUE(server.owns_name());
    EXPECT_EQ(notifications.reach(), NotificationReach::answers);
  }
}

}  // namespace
}  // namespace corvane
