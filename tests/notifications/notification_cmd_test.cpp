// The notification_test command end to end: through the settings gate and
// the D-Bus service to the fake notification server on the private bus.
#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/settings_fixture.hpp"
#include "app/commands/command_table.hpp"
#include "app/events.hpp"
#include "app/settings_change.hpp"
#include "base/log.hpp"
#include "events/recording_shell.hpp"
#include "json/value.hpp"
#include "models/notices/page_notice.hpp"
#include "notifications/fake_notification_server.hpp"
#include "platform/notifications.hpp"
#include "providers/defaults.hpp"
#include "telephony/routes/webhooks.hpp"

namespace corvane {
namespace {

using testing::FakeNotificationServer;

// Follows one notification from the command to the bus. The language is set to Romanian, so the
// body also shows that the text was translated before it was sent.
TEST(NotificationCommand, NotificationTestReachesTheNotificationServer) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  // The constructor blocks until the name request is settled, so the command below cannot run
  // before the fake server is there to answer.
  FakeNotificationServer server;
  ASSERT_TRUE(server.owns_name());
  App app = testing::make_app_on_memory_db();
  app.notifications = std::make_shared<DbusNotifications>(5000);
  // The language is set without an App, so a new App does not reset it. A test that compares
  // wording has to set it itself.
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

// No FakeNotificationServer is alive here, so nobody owns the name on the private bus. The test
// relies on earlier fake servers having given the name back, and on the bus having no real
// notification service.
TEST(NotificationCommand, NoServerGivesTheServiceErrorAndALogLine) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  App app = testing::make_app_on_memory_db();
  app.notifications = std::make_shared<DbusNotifications>(2000);
  ui_language_set(UiLanguage::En);
  log::Capture capture;
  auto r = commands::command_run(app, "notification_test", "{}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "internal");
  // In the interface language, without the bus's own words.
  EXPECT_EQ(r.error().message, "Couldn't show the notification: no notification service answers on this computer.");
  // Exactly one warning: a failure logged both by the service and by its caller under this target
  // would make the count 2.
  EXPECT_EQ(capture.count(log::Level::warn, "corvane_lib::platform::notifications"), 1u);
}

// A service that never shows anything, as where nobody answers.
struct NoNotificationService final : NotificationService {
  // Ignores its arguments and fails with the translated text for a missing server, so the tests
  // that use it take the fallback path without a session bus and need no skip.
  Status show(std::string_view, std::string_view) override {
    return app_error_with_message(codes::internal, i18n::tr(texts::kNoNotificationServer));
  }
  NotificationReach reach() override { return NotificationReach::none; }
};

// The command still returns the error when the pages take over the notice, so the caller learns
// that the desktop showed nothing.
TEST(NotificationCommand, WhatTheDesktopCannotShowGoesToThePagesAndAppInfoSaysSo) {
  testing::RecordingShell shell;
  App app = testing::make_app_on_memory_db();
  // The shell is passed as a pointer to a local, so it is declared before app and destroyed after
  // it.
  app.events->set_shell(&shell);
  app.notifications = std::make_shared<NoNotificationService>();
  ui_language_set(UiLanguage::It);
  auto r = commands::command_run(app, "notification_test", "{}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Impossibile mostrare la notifica: su questo computer non risponde nessun servizio di notifiche.");
  auto ev = shell.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "notification:show");
  const json::Value test = json::Value::parse(ev[0].second);
  EXPECT_EQ(test["title"], "Corvane");
  EXPECT_EQ(test["body"], "Le notifiche funzionano. Così saprai quando un agente trasferisce una chiamata.");
  EXPECT_EQ(test["kind"], "test");
  // A test notice is not kept for later, so it has no id by which a page could dismiss it.
  EXPECT_FALSE(test.contains("id")) << ev[0].second;
  // In each language too, for a page in another one.
  EXPECT_EQ(test["bodies"][1], "Notifications are working. This is how you'll know when an agent transfers a call.");
  // A switch that is off shows nothing anywhere.
  auto off = commands::command_run(app, "settings_update", R"({"patch":{"notify_transfer":false}})");
  ASSERT_TRUE(off.ok()) << off.error().message;
  // Counted after settings_update, because changing a setting may send events of its own. The loop
  // below looks just at what came later, and rules out notification:show rather than all events.
  const std::size_t before = shell.events().size();
  auto shown = notification_show(app, NotificationKind::transfer, "Corvane", "x");
  ASSERT_TRUE(shown.ok());
  // A kind that is switched off is a success holding false, not an error, so callers must check
  // both the status and the value.
  EXPECT_FALSE(*shown);
  for (std::size_t i = before; i < shell.events().size(); ++i) EXPECT_NE(shell.events()[i].first, "notification:show");

  auto info = commands::command_run(app, "app_info", "{}");
  ASSERT_TRUE(info.ok()) << info.error().message;
  EXPECT_EQ(json::Value::parse(info.value())["notifications"], "none");
  // The service is swapped on the same App, and the answer changes from "none" to "desktop":
  // app_info asks the current service on each call instead of remembering an earlier result.
  app.notifications = std::make_shared<testing::FakeNotifications>();
  EXPECT_EQ(json::Value::parse(commands::command_run(app, "app_info", "{}").value())["notifications"], "desktop");
}

TEST(NotificationCommand, WhatThePagesShowIsKeptUntilOnePageDismissesIt) {
  testing::RecordingShell shell;
  App app = testing::make_app_on_memory_db();
  app.events->set_shell(&shell);
  app.notifications = std::make_shared<NoNotificationService>();
  ui_language_set(UiLanguage::En);
  // A test and a change of availability are not kept; an error and an
  // event are, each under its own id, oldest first.
  (void)commands::command_run(app, "notification_test", "{}");
  (void)notification_show(app, NotificationKind::availability, "Calls stopped", "x");
  (void)notification_show(app, NotificationKind::error, "Call not answered", "Ana couldn't answer: no key");
  (void)notification_show(app, NotificationKind::transfer, "Call transferred", "to +40 7•• ••• 123");
  auto pending = commands::command_run(app, "notification_pending", "{}");
  ASSERT_TRUE(pending.ok()) << pending.error().message;
  const json::Value kept = json::Value::parse(pending.value());
  // Four notices were sent and two remain. The error comes first as the older one, and the
  // transfer is listed with kind "info".
  ASSERT_EQ(kept.size(), 2u) << pending.value();
  EXPECT_EQ(kept[0]["title"], "Call not answered");
  EXPECT_EQ(kept[0]["body"], "Ana couldn't answer: no key");
  EXPECT_EQ(kept[0]["kind"], "error");
  EXPECT_EQ(kept[1]["kind"], "info");
  const std::uint64_t first = kept[0]["id"].get<std::uint64_t>();
  // Ids grow with age order, so a page can tell the newer of two notices by id alone.
  EXPECT_LT(first, kept[1]["id"].get<std::uint64_t>());
  // The event that showed it carried the same id.
  bool carried = false;
  // Goes through all events so far, checking two things: the error's event has the id that
  // notification_pending reports, and events of kinds that are not kept have no id. If the error's
  // event were missing, carried would stay false and the check after the loop would fail.
  for (const auto& [name, payload] : shell.events()) {
    const json::Value p = json::Value::parse(payload);
    if (name == "notification:show" && p["title"] == "Call not answered") carried = p["id"] == first;
    if (name == "notification:show" && p["kind"] != "error" && p["kind"] != "info") EXPECT_FALSE(p.contains("id")) << payload;
  }
  EXPECT_TRUE(carried);

  const std::size_t before = shell.events().size();
  const std::string args = "{\"id\":" + std::to_string(first) + "}";
  ASSERT_TRUE(commands::command_run(app, "notification_dismiss", args).ok());
  // One dismissal sends one event with the notice's id, which lets other open pages remove the
  // same notice.
  ASSERT_EQ(shell.events().size(), before + 1);
  EXPECT_EQ(shell.events().back().first, "notification:dismissed");
  EXPECT_EQ(json::Value::parse(shell.events().back().second)["id"], first);
  const json::Value left = json::Value::parse(commands::command_run(app, "notification_pending", "{}").value());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["kind"], "info");
  // Dismissed already (on another page): nothing more happens.
  ASSERT_TRUE(commands::command_run(app, "notification_dismiss", args).ok());
  EXPECT_EQ(shell.events().size(), before + 1);
}

// Uses PageNotices directly, without an App. The loop keeps kLimit + 3 notices, t0 onwards, so the
// three oldest, t0, t1 and t2, are pushed out and t3 is at the front.
TEST(NotificationCommand, AtMostTheNewestNoticesAreKept) {
  PageNotices notices;
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < PageNotices::kLimit + 3; ++i) {
    // The id passed in is 0; keep() assigns the real one and returns it with the notice.
    last = notices.keep(PageNotice{0, notice_words_from("t" + std::to_string(i), ""), "error", 0}).id;
  }
  const auto kept = notices.pending();
  ASSERT_EQ(kept.size(), PageNotices::kLimit);
  EXPECT_EQ(kept.front().words.title, i18n::phrase_plain("t3"));
  EXPECT_EQ(kept.back().id, last);
  // An id that was never given out is reported as false, which tells a real dismissal from one
  // that changed nothing.
  EXPECT_FALSE(notices.dismiss(last + 1));
  EXPECT_TRUE(notices.dismiss(last));
  EXPECT_EQ(notices.pending().size(), PageNotices::kLimit - 1);
}

// A notice keeps its words unworded: the pages get it in the language of
// the moment they ask, and in each language; the caller's number as the
// settings show numbers; one about a key goes with that key's notices.
TEST(NotificationCommand, AKeptNoticeIsWordedInTheLanguageOfTheMomentWithItsCallerAndKey) {
  testing::RecordingShell shell;
  App app = testing::make_app_on_memory_db();
  app.events->set_shell(&shell);
  app.notifications = std::make_shared<NoNotificationService>();
  // Masking applies to the caller field: +40722000111 comes out below as "+40 722 *** 111", while
  // the number inside the body phrase is expected as it was given.
  ASSERT_TRUE(commands::command_run(app, "settings_update", R"({"patch":{"mask_numbers":true}})").ok());
  ui_language_set(UiLanguage::En);
  const i18n::Phrase title = i18n::phrase(telephony::texts::kCallNotAnsweredTitle);
  // Builds a phrase with its arguments, not a finished text. The refused-key part is itself a
  // phrase inside it, so it too can be worded later in another language.
  const auto body = [](std::string_view agent) {
    return i18n::phrase(telephony::texts::kCallNotAnsweredBody, agent, "+40311111111", key_refused_phrase("openai", 401));
  };
  (void)notification_show(app, NotificationKind::error, NoticeWords{title, body("Ana"), "+40722000111", "openai"});
  (void)notification_show(app, NotificationKind::error, NoticeWords{title, body("Ion"), std::nullopt, "deepgram"});
  json::Value shown;
  // Stops at the first notification:show, which belongs to Ana's notice; Ion's would have another
  // name and key.
  for (const auto& [name, payload] : shell.events()) {
    if (name == "notification:show") {
      shown = json::Value::parse(payload);
      break;
    }
  }
  // Without a matching event, shown would still be null, so the test ends here rather than reading
  // fields from it.
  ASSERT_TRUE(shown.contains("title"));
  EXPECT_EQ(shown["title"], "Call not answered");
  // The bodies have fixed places by language, whatever language is set: here index 1 is English
  // and index 3 is Spanish.
  EXPECT_EQ(shown["bodies"][1], "Ana couldn't answer +40311111111: OpenAI: the last key test failed (401)");
  EXPECT_EQ(shown["bodies"][3], "Ana no ha podido responder al +40311111111: OpenAI: la última prueba de la clave falló (401)");
  EXPECT_EQ(shown["caller"], "+40 722 *** 111");
  EXPECT_EQ(shown["key"], "openai");
  EXPECT_GT(shown["at_ms"].get<std::int64_t>(), 0);

  // Both notices were stored while English was set. Italian text below therefore proves that the
  // wording happens when the pages ask.
  ui_language_set(UiLanguage::It);
  json::Value pending = json::Value::parse(commands::command_run(app, "notification_pending", "{}").value());
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0]["title"], "Chiamata senza risposta");
  EXPECT_EQ(pending[0]["body"],
            "Ana non ha potuto rispondere al +40311111111: OpenAI: l'ultimo test della chiave non è riuscito (401)");
  // A notice without a caller still has the field, as null, so pages need not test whether it
  // exists.
  EXPECT_EQ(pending[1]["caller"], nullptr);
  ui_language_set(UiLanguage::En);

  const std::uint64_t about_openai = pending[0]["id"].get<std::uint64_t>();
  // dismiss_key returns the ids it removed, so a second call for the same key returns an empty
  // list. The notice about the other key must stay.
  EXPECT_EQ(app.state->page_notices.dismiss_key("openai"), std::vector<std::uint64_t>{about_openai});
  EXPECT_TRUE(app.state->page_notices.dismiss_key("openai").empty());
  pending = json::Value::parse(commands::command_run(app, "notification_pending", "{}").value());
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["key"], "deepgram");
}

}  // namespace
}  // namespace corvane
