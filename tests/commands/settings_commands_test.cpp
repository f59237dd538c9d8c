// Settings commands: the patch rules, settings_apply and its failures,
// the first-run language, notifications gated by the switches.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/settings_change.hpp"
#include "commands/settings_fixture.hpp"
#include "db/access.hpp"
#include "i18n/language.hpp"
#include "app/commands/command_table.hpp"
#include "app/events.hpp"
#include "base/log.hpp"
#include "db/module_keys.hpp"
#include "db/settings.hpp"

#include <thread>

namespace corvane {
namespace {

using testing::FakeAutostart;
using testing::FakeNotifications;

// A parse failure is recorded here and an empty patch is returned, so the calling test goes on.
// ASSERT_TRUE can't be used in a function that returns a value.
SettingsPatch patch_of(std::string_view json_text) {
  auto p = json::read_text<SettingsPatch>(json_text);
  EXPECT_TRUE(p.ok()) << json_text;
  return p.ok() ? p.value() : SettingsPatch{};
}

struct MergeCase {
  const char* patch;
  const char* error;  // English message, or nullptr when accepted
};

TEST(SettingsMerge, RulesOfEachKey) {
  // The expected messages are in English, and the interface language is shared by the whole
  // process, so it is set before the cases are merged.
  ui_language_set(UiLanguage::En);
  const MergeCase cases[] = {
      {R"({"timezone":"  auto "})", nullptr},
      {R"({"timezone":"Europe/Bucharest"})", nullptr},
      {R"({"timezone":"Etc/GMT+3"})", nullptr},
      {R"({"timezone":"  "})", "The time zone “” isn't known."},
      {R"({"timezone":" Mars/Base "})", "The time zone “Mars/Base” isn't known."},
      {R"({"retention_days":3650})", nullptr},
      {R"({"retention_days":0})", nullptr},
      {R"({"retention_days":3651})", "Retention can be at most 3650 days (10 years)."},
      {R"({"server_port":1024})", nullptr},
      {R"({"server_port":1023})", "The local server port must be between 1024 and 65535."},
      {R"({"public_url":"https://a.example.com///"})", nullptr},
      {R"({"public_url":"http://a.example.com"})", "The public URL must be a valid https:// address."},
      {R"({"public_url":"https://"})", "The public URL must be a valid https:// address."},
      {R"({"public_url":"https:///x"})", "The public URL must be a valid https:// address."},
      {R"({"public_url":"https://a b.com"})", "The public URL must be a valid https:// address."},
      {R"({"local_llm_endpoint":"http://127.0.0.1:11434/v1/"})", nullptr},
      {R"({"local_llm_endpoint":""})", "The local LLM server address must start with http:// or https://."},
      {R"({"local_llm_endpoint":"ftp://x"})", "The local LLM server address must start with http:// or https://."},
      {R"({"alert_phone":"0040 721 234 567"})", nullptr},
      {R"({"alert_phone":"call me"})",
       "Write the phone number with the country code, for example +40 7xx xxx xxx."},
      // Two bad keys: the first in declaration order wins.
      {R"({"server_port":80,"retention_days":9999})", "Retention can be at most 3650 days (10 years)."},
  };
  for (const auto& c : cases) {
    // Each case merges into fresh defaults, so an accepted patch can't influence the next one. The
    // pairs 3650/3651 and 1024/1023 pin both sides of a limit. Quoted input appears trimmed in the
    // message: " Mars/Base " is reported as “Mars/Base”.
    auto r = settings_merge_patch(settings_default(), patch_of(c.patch));
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.patch << ": " << (r.ok() ? "" : r.error().message);
    } else {
      ASSERT_FALSE(r.ok()) << c.patch;
      EXPECT_EQ(r.error().code, "invalid_input");
      EXPECT_EQ(r.error().message, c.error) << c.patch;
    }
  }
}

TEST(SettingsMerge, StoresTheCleanedValues) {
  Settings base = settings_default();
  // Starts with a URL already set, so that the clearing patches below have something to remove.
  base.public_url = "https://old.example.com";
  auto s = settings_merge_patch(base, patch_of(R"({"timezone":" auto ","public_url":"https://a.example.com///",
      "local_llm_endpoint":" http://h:1/v1/ ","alert_phone":"0040 721 234 567"})"));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->timezone, "auto");
  EXPECT_EQ(s->public_url, "https://a.example.com");
  EXPECT_EQ(s->local_llm_endpoint, "http://h:1/v1");
  // The spaces are dropped and the leading 00 becomes +, so "0040 721 234 567" is stored as
  // +40721234567.
  EXPECT_EQ(s->alert_phone, "+40721234567");
  for (const char* clear : {R"({"public_url":"   "})", R"({"public_url":"///"})", R"({"public_url":null})"}) {
    auto c = settings_merge_patch(base, patch_of(clear));
    ASSERT_TRUE(c.ok()) << clear;
    EXPECT_FALSE(c->public_url.has_value()) << clear;
  }
  EXPECT_FALSE(settings_merge_patch(base, patch_of(R"({"alert_phone":""})"))->alert_phone.has_value());
}

// A rate of zero is allowed, and so is -0.0, which compares equal to zero. NaN needs its own check
// in the rule: it compares false with every number, so a test for "less than zero" alone would let
// it through, and infinity would pass too.
TEST(SettingsMerge, RatesMustBeFiniteAndNotNegative) {
  Settings base = settings_default();
  PriceRate ok;
  ok.usd = 0.0;
  PriceRate neg_zero;
  neg_zero.usd = -0.0;
  SettingsPatch p;
  p.pricing = std::vector<PriceRate>{ok, neg_zero};
  EXPECT_TRUE(settings_merge_patch(base, p).ok());
  for (double bad : {-1e-12, std::numeric_limits<double>::infinity(), std::nan("")}) {
    PriceRate r;
    r.usd = bad;
    // The good rate comes first, so the merge has to look past the first element to find the bad
    // one.
    p.pricing = std::vector<PriceRate>{ok, r};
    EXPECT_FALSE(settings_merge_patch(base, p).ok()) << bad;
  }
}

TEST(SettingsMerge, IsHttpUrl) {
  for (const char* yes : {"http://a", "https://a.b/c?d", "http://h:80/"}) EXPECT_TRUE(is_http_url(yes)) << yes;
  // A host is required, the scheme is matched in lower case, and white space is refused even
  // outside ASCII: the last bytes are UTF-8 for U+00A0 and U+3000. The literal is split before "b"
  // because b is a hex digit and would otherwise be read as part of the \xA0 escape.
  for (const char* no : {"", "http://", "https:///", "ftp://a", "https://a\tb", "https://a\xC2\xA0" "b",
                         "https://a\xE3\x80\x80", "HTTP://a"}) {
    EXPECT_FALSE(is_http_url(no)) << no;
  }
}

// Gives each test its own application and database. The interface language is not part of that: it
// belongs to the process, so SetUp puts English back and tests that switch it restore it at their
// end. The two accessors downcast without a check, which holds only while make_app_on_memory_db
// installs exactly these fakes.
struct ApplyTest : ::testing::Test {
  App app = testing::make_app_on_memory_db();
  FakeAutostart& autostart() { return static_cast<FakeAutostart&>(*app.autostart); }
  FakeNotifications& notes() { return static_cast<FakeNotifications&>(*app.notifications); }
  std::vector<std::string> changes;
  void SetUp() override {
    ui_language_set(UiLanguage::En);
    app.events->listen("data:changed", [this](std::string_view, const std::string& p) { changes.push_back(p); });
  }
};

TEST_F(ApplyTest, AnEmptyPatchSavesTheSameSettingsAndTellsTheInterface) {
  auto r = settings_apply(app, SettingsPatch{});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), settings_default());
  // The autostart value didn't change, so the service isn't asked to set it, although the save and
  // the event still happen.
  EXPECT_EQ(autostart().sets, 0);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], R"({"entity":"settings","id":null})");
}

TEST_F(ApplyTest, ASavedChangeIsInTheCopyAndTheTable) {
  // The command takes the patch under a "patch" key, unlike settings_apply, which takes it
  // directly. The unknown key "extra" is ignored, not refused.
  auto r = commands::command_run(app, "settings_update",
                                 R"({"patch":{"timezone":"Europe/Rome","autostart":true,"extra":1}})");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(app_state_settings(*app.state).timezone, "Europe/Rome");
  EXPECT_TRUE(autostart().on);
  auto stored = db::db_settings_load_locked(*app.state->db);
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(stored->autostart);
  // Both commands answer with the same JSON, so the interface can use the update's answer without
  // fetching the settings again.
  EXPECT_EQ(commands::command_run(app, "settings_get", "{}").value(), r.value());
}

// A refusal by the autostart service abandons the whole patch, including keys unrelated to it:
// retention stays at 30 instead of 7, and no event is sent. The service's own text, "permission
// denied", is appended to the translated message.
TEST_F(ApplyTest, ARefusedAutostartSavesNothing) {
  autostart().refuse = true;
  SettingsPatch p;
  p.autostart = true;
  p.retention_days = 7;
  auto r = settings_apply(app, p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "internal");
  EXPECT_EQ(r.error().message, "Couldn't change automatic startup: permission denied");
  EXPECT_FALSE(app_state_settings(*app.state).autostart);
  EXPECT_EQ(db::db_settings_load_locked(*app.state->db)->retention_days, 30u);
  EXPECT_TRUE(changes.empty());
}

TEST_F(ApplyTest, TheTrayFollowsKeepInTrayAndTheLanguage) {
  testing::TrayShell shell;
  app.shell = &shell;
  ASSERT_TRUE(settings_apply(app, patch_of(R"({"keep_in_tray":false})")).ok());
  EXPECT_FALSE(shell.tray_exists());
  ASSERT_TRUE(settings_apply(app, patch_of(R"({"keep_in_tray":true})")).ok());
  EXPECT_TRUE(shell.tray_exists());
  // A language change also rebuilds the tray menu. The new language has to be in force before the
  // labels are made, or the first entry would still be in English.
  ASSERT_TRUE(settings_apply(app, patch_of(R"({"language":"it"})")).ok());
  EXPECT_EQ(ui_language_current(), static_cast<std::uint8_t>(UiLanguage::It));
  EXPECT_EQ(shell.menu.front().label, "Apri Corvane");
  ui_language_set(UiLanguage::En);
}

// Tray work comes after the save and isn't rolled back: the call reports an error, yet both the
// copy in memory and the table hold the new value. A refused autostart behaves the other way
// round.
TEST_F(ApplyTest, ATrayJobThatCannotBePostedFailsWithTheSettingsSaved) {
  testing::TrayShell shell;
  shell.refuse_posts = true;
  app.shell = &shell;
  auto res = settings_apply(app, patch_of(R"({"keep_in_tray":false})"));
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().code, "internal");
  EXPECT_FALSE(app_state_settings(*app.state).keep_in_tray);
  EXPECT_FALSE(db::db_settings_load_locked(*app.state->db)->keep_in_tray);
}

TEST_F(ApplyTest, ReactionsRunOnlyForTheirOwnKeys) {
  std::vector<std::string> ran;
  // Captured by reference, so changing it later alters what the installed retention reaction
  // reports.
  std::uint64_t removed = 0;
  SettingsReactions r;
  r.retention_pass = [&](const App&) -> Result<std::uint64_t> {
    ran.push_back("retention");
    return removed;
  };
  r.server_restart = [&](const App&, std::uint16_t port) { ran.push_back("server " + std::to_string(port)); };
  r.tunnel_apply_setting = [&](const App&, const Settings& o, const Settings& n) {
    ran.push_back("tunnel " + std::to_string(o.server_port) + "->" + std::to_string(n.server_port));
  };
  settings_reactions_install(r);
  ASSERT_TRUE(settings_apply(app, patch_of(R"({"theme":"dark"})")).ok());
  // The tunnel reaction runs even for a theme change. It receives the old and the new settings,
  // here with the same port 8787 on both sides, and can compare them itself.
  EXPECT_EQ(ran, (std::vector<std::string>{"tunnel 8787->8787"}));
  ran.clear();
  ASSERT_TRUE(settings_apply(app, patch_of(R"({"server_port":9000})")).ok());
  // The order matters: the server restarts on the new port before the tunnel is told about it.
  EXPECT_EQ(ran, (std::vector<std::string>{"server 9000", "tunnel 8787->9000"}));
  ran.clear();
  changes.clear();
  // With three calls reported as removed, the interface is told about the calls first and then
  // about the settings.
  removed = 3;
  ASSERT_TRUE(settings_apply(app, patch_of(R"({"retention_days":7})")).ok());
  EXPECT_EQ(ran.front(), "retention");
  EXPECT_EQ(changes, (std::vector<std::string>{R"({"entity":"calls","id":null})",
                                               R"({"entity":"settings","id":null})"}));
  // The installed reactions refer to this test's local variables, so they are taken out before
  // those go out of scope.
  settings_reactions_install({});
}

TEST_F(ApplyTest, AChangedTestRetentionRecordsWhenItChanged) {
  // The answer has two layers: the outer result says whether the database could be read, the inner
  // optional is empty while no time has been recorded.
  auto since = [&] {
    return db::with_db(*app.state->db, [](db::Connection& c) {
      return db::settings_get_private<std::int64_t>(c, db::keys::kTestsSince);
    });
  };
  // Setting "day" on fresh settings records nothing; moving on to "keep" does.
  ASSERT_TRUE(settings_apply(app, patch_of(R"({"test_retention":"day"})")).ok());
  EXPECT_FALSE(since().value().has_value());
  ASSERT_TRUE(settings_apply(app, patch_of(R"({"test_retention":"keep"})")).ok());
  ASSERT_TRUE(since().value().has_value());
  EXPECT_GT(*since().value(), 0);
}

// Overlapping changes: whatever order they run in, the autostart entry and
// the tray end as the saved settings say.
TEST_F(ApplyTest, OverlappingChangesLeaveTheEntryAndTheTrayInStep) {
  testing::TrayShell shell;
  app.shell = &shell;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 40; ++i) {
        // Threads disagree at the same step: at i = 0, t = 0 and t = 3 ask for on while t = 1 and
        // t = 2 ask for off. The tray gets the opposite value, so halves of two different patches
        // would show up as a mismatch.
        const bool on = ((i + t) % 3) == 0;
        SettingsPatch p;
        p.autostart = on;
        p.keep_in_tray = !on;
        EXPECT_TRUE(settings_apply(app, p).ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  // Which of the 160 changes is saved last is not fixed, so the checks compare against the saved
  // settings and not against a set value.
  const Settings saved = db::db_settings_load_locked(*app.state->db).value();
  EXPECT_EQ(app_state_settings(*app.state), saved);
  EXPECT_EQ(autostart().on, saved.autostart);
  EXPECT_EQ(shell.tray_exists(), saved.keep_in_tray);
}

// The whole patch is validated before the language is switched, so the port error comes in
// English, and the current language is still 1, the number for the English chosen in SetUp.
TEST_F(ApplyTest, ALanguageChangeThatFailsValidationAnswersInTheOldLanguage) {
  auto r = settings_apply(app, patch_of(R"({"language":"ro","server_port":5})"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "The local server port must be between 1024 and 65535.");
  EXPECT_EQ(ui_language_current(), 1);
}

TEST_F(ApplyTest, TheFirstRunLanguageComesFromTheSystemOnce) {
  // Removing the stored row makes the database look like one where no language was ever chosen.
  ASSERT_TRUE(db::with_db(*app.state->db, [](db::Connection& c) {
                return c.execute_batch("DELETE FROM settings WHERE key = 'language'");
              }).ok());
  // The blank entry is skipped, and "it-IT" is matched by its language part and wins over the
  // later "en".
  auto r = commands::command_run(app, "settings_init_language", R"({"system":["  ","it-IT","en"]})");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(app_state_settings(*app.state).language, UiLanguage::It);
  // The first call stored Italian, so the system list {"es"} no longer counts.
  auto again = settings_init_language(app, {"es"});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->language, UiLanguage::It);
  ui_language_set(UiLanguage::En);
}

TEST_F(ApplyTest, TheSystemLanguageMapping) {
  struct Case {
    std::vector<std::string> system;
    UiLanguage want;
  } cases[] = {{{"mo_MD"}, UiLanguage::Ro}, {{"pt-BR"}, UiLanguage::En}, {{}, UiLanguage::En},
               {{" ", ""}, UiLanguage::En}, {{"es"}, UiLanguage::Es}};
  for (const auto& c : cases) {
    // A new application per case, because a language once stored is kept and would hide the later
    // cases. Both "_" and "-" separate the region, "mo" maps to Romanian, and an unsupported,
    // blank or empty list falls back to English.
    App fresh = testing::make_app_on_memory_db();
    ASSERT_TRUE(db::with_db(*fresh.state->db, [](db::Connection& conn) {
                  return conn.execute_batch("DELETE FROM settings WHERE key = 'language'");
                }).ok());
    auto r = settings_init_language(fresh, c.system);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->language, c.want);
  }
  ui_language_set(UiLanguage::En);
}

TEST_F(ApplyTest, NotificationsFollowTheirSwitchesExceptTheTest) {
  SettingsPatch off;
  off.notify_transfer = false;
  off.notify_error = false;
  off.notify_new_call = false;
  ASSERT_TRUE(settings_apply(app, off).ok());
  // A switched-off notification is a success with the value false, not an error.
  EXPECT_EQ(notification_show(app, NotificationKind::availability, "t", "b").value(), false);
  EXPECT_EQ(notification_show(app, NotificationKind::transfer, "t", "b").value(), false);
  EXPECT_TRUE(notes().shown.empty());
  // The test notification ignores the switches, so it is the only one shown although all three are
  // off.
  auto r = commands::command_run(app, "notification_test", "{}");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), "null");
  ASSERT_EQ(notes().shown.size(), 1u);
  EXPECT_EQ(notes().shown[0].first, "Corvane");
  EXPECT_EQ(notes().shown[0].second,
            "Notifications are working. This is how you'll know when an agent transfers a call.");
  SettingsPatch on;
  // Turning on notify_error alone is enough for the availability kind, so that is the switch it
  // follows.
  on.notify_error = true;
  ASSERT_TRUE(settings_apply(app, on).ok());
  EXPECT_EQ(notification_show(app, NotificationKind::availability, "t", "b").value(), true);
}

// The current entry is queried first and set only when it differs. The attempts add up as follows:
// the first call sets (1), the second finds it already on (1), the refused change still counts
// (2), and a failed query leads to no attempt (2). The last two calls each log one warning.
TEST_F(ApplyTest, AutostartSyncPutsTheEntryBackAndOnlyLogsFailures) {
  autostart_sync(app, true);
  EXPECT_TRUE(autostart().on);
  EXPECT_EQ(autostart().sets, 1);
  autostart_sync(app, true);
  EXPECT_EQ(autostart().sets, 1);
  log::Capture capture;
  autostart().refuse = true;
  autostart_sync(app, false);
  EXPECT_TRUE(autostart().on);
  autostart().refuse_query = true;
  autostart_sync(app, false);
  EXPECT_EQ(autostart().sets, 2);
  EXPECT_EQ(capture.count(log::Level::warn, "corvane_lib::commands::settings"), 2u);
}

}  // namespace
}  // namespace corvane
