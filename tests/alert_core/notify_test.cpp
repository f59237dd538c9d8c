// The desktop notification rule of a raised alert, on the fake notification
// server: every class but a failure, and a failure the owner already took
// over, shows one notification titled "Corvane" with the alert text; a
// failure left with the caller shows none; the setting turns them off.
#include <gtest/gtest.h>

#include <cstdlib>

#include "alert_channels/world.hpp"
#include "alerts/core.hpp"
#include "commands/engine_host.hpp"
#include "i18n/language.hpp"
#include "notifications/fake_notification_server.hpp"
#include "platform/notifications.hpp"

namespace corvane::alerts_test {
namespace {

TEST(AlertNotification, ForwardedFailuresAndOtherClassesOnly) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  testing::FakeNotificationServer server;
  ASSERT_TRUE(server.owns_name());
  ui_language_set(UiLanguage::En);
  AlertWorld a;
  a.w.app.notifications = std::make_shared<DbusNotifications>(5000);
  engine_install(a.w.app, a.w.rt);
  a.set_phone("+40722000111");

  alerts::AlertEvent left;
  left.provider = "openai";
  left.cause = alerts::AlertCause::unavailable;
  auto left_text = alerts::alert_raise(*a.w.state, left);
  ASSERT_TRUE(left_text.has_value());

  alerts::AlertEvent forwarded;
  forwarded.forwarded = true;
  forwarded.detail = "The agent could not start.";
  auto text = alerts::alert_raise(*a.w.state, forwarded);
  ASSERT_TRUE(text.has_value());
  alerts::AlertEvent fallback = left;
  fallback.alert_class = AlertClass::fallback;
  fallback.backup = "Gemini";
  auto fallback_text = alerts::alert_raise(*a.w.state, fallback);
  ASSERT_TRUE(fallback_text.has_value());
  // Other tests on the same bus may notify too: only the alerts' count.
  auto ours = [&] {
    std::vector<testing::Received> out;
    for (auto& r : server.received()) {
      if (r.body.starts_with("Corvane: ")) out.push_back(r);
    }
    return out;
  };
  auto got = ours();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].summary, "Corvane");
  EXPECT_EQ(got[0].body, *text);
  EXPECT_EQ(got[1].body, *fallback_text);
  for (const auto& r : got) EXPECT_NE(r.body, *left_text);

  Settings s = app_state_settings(*a.w.state);
  s.notify_error = false;
  ASSERT_TRUE(app_state_save_settings(*a.w.state, s).ok());
  alerts::AlertEvent health = left;
  health.alert_class = AlertClass::health;
  ASSERT_TRUE(alerts::alert_raise(*a.w.state, health).has_value());
  EXPECT_EQ(ours().size(), 2u);
  EXPECT_TRUE(alerts::alert_deliveries_wait(*a.w.state, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace corvane::alerts_test
