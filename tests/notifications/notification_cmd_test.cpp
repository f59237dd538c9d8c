// The notification_test command end to end: through the settings gate and
// the D-Bus service to the fake notification server on the private bus.
#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/settings_fixture.hpp"
#include "app/commands/command_table.hpp"
#include "base/log.hpp"
#include "notifications/fake_notification_server.hpp"
#include "platform/notifications.hpp"

namespace corvane {
namespace {

using testing::FakeNotificationServer;

TEST(NotificationCommand, NotificationTestReachesTheNotificationServer) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  FakeNotificationServer server;
  ASSERT_TRUE(server.owns_name());
  App app = testing::make_app_on_memory_db();
  app.notifications = std::make_shared<DbusNotifications>(5000);
  ui_language_set(UiLanguage::Ro);
  auto r = commands::command_run(app, "notification_test", "{}");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value(), "null");
  auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].app_name, "Corvane");
  EXPECT_EQ(got[0].summary, "Corvane");
  EXPECT_EQ(got[0].body, "Notificările funcționează. Așa vei afla când un agent transferă un apel.");
}

TEST(NotificationCommand, NoServerGivesTheServiceErrorAndALogLine) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  App app = testing::make_app_on_memory_db();
  app.notifications = std::make_shared<DbusNotifications>(2000);
  ui_language_set(UiLanguage::En);
  log::Capture capture;
  auto r = commands::command_run(app, "notification_test", "{}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "internal");
  EXPECT_EQ(r.error().message.rfind("Couldn't show the notification: ", 0), 0u) << r.error().message;
  EXPECT_EQ(capture.count(log::Level::warn, "corvane_lib::platform::notifications"), 1u);
}

}  // namespace
}  // namespace corvane
