// The alert core on an application with the engine's environment: the
// target check, the throttle state as stored, the delivery to the bound
// chat, the resolved notice and the call-end hooks.
#include <gtest/gtest.h>

#include "alert_channels/world.hpp"
#include "alerts/core.hpp"
#include "commands/engine_host.hpp"
#include "engine/hooks/call_end_hooks.hpp"
#include "i18n/language.hpp"
#include "base/log.hpp"
#include "startup/startup_hooks.hpp"
#include "app/contexts/engine_context.hpp"

namespace corvane::alerts_test {
namespace {

using alerts::AlertCause;
using alerts::AlertEvent;

// An upper limit, not a pause: a wait that runs out returns false and fails the test.
constexpr auto kWait = std::chrono::seconds(30);

// Adds the engine's environment to the alert world. Its raise and clear return only after the
// deliveries they started have ended, so sent_texts can be read straight after them.
struct CoreWorld : AlertWorld {
  explicit CoreWorld(AlertWorldOptions o = {}) : AlertWorld(std::move(o)) { engine_install(w.app, w.rt); }
  std::optional<std::string> raise(AlertEvent e) {
    // The result is the announced text, or nullopt when the alert was held back or had no target.
    auto text = alerts::alert_raise(*w.state, std::move(e));
    EXPECT_TRUE(alerts::alert_deliveries_wait(*w.state, kWait));
    return text;
  }
  // True means that a resolved notice went out, not merely that entries were removed: a state can
  // be emptied and the result still be false.
  bool clear(bool clean) {
    bool r = alerts::alert_clear(*w.state, clean);
    EXPECT_TRUE(alerts::alert_deliveries_wait(*w.state, kWait));
    return r;
  }
  std::vector<std::string> sent_texts() const {
    std::vector<std::string> out;
    for (const auto& r : requests_to("/sendMessage")) out.push_back(r["json"]["text"]);
    return out;
  }
};

// The base event of these tests, stored under the key "Failure|deepgram|Key" (class, provider,
// cause). Tests change single fields to get the same key or a different one.
AlertEvent deepgram_key() {
  AlertEvent e;
  e.alert_class = AlertClass::failure;
  e.provider = "deepgram";
  e.stage = 0;
  e.cause = AlertCause::key;
  e.detail = "Invalid credentials.";
  return e;
}

TEST(AlertRaise, WithoutATargetNothingIsStoredOrSent) {
  CoreWorld c;
  EXPECT_FALSE(c.raise(deepgram_key()).has_value());
  // An alert nobody could receive leaves no throttle entry, so it does not use up the window for a
  // target bound later.
  EXPECT_FALSE(c.setting(db::keys::kAlertsThrottle).has_value());
  EXPECT_FALSE(c.clear(true));
  EXPECT_TRUE(c.fake.requests().empty());
}

TEST(AlertRaise, TwoInTheWindowThenARepeatAfterIt) {
  ui_language_set(UiLanguage::Ro);
  CoreWorld c;
  c.bind_chat();
  auto first = c.raise(deepgram_key());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, "Corvane: apelurile dau eroare. Cheie API respinsă sau lipsă la Deepgram (pasul Ascultă).");
  {
    log::Capture capture;
    AlertEvent other_stage = deepgram_key();
    // The stage is not part of the key, so the same provider and cause at stage 2 count as the
    // problem already announced for stage 0.
    other_stage.stage = 2;
    EXPECT_FALSE(c.raise(other_stage).has_value());
    bool logged = false;
    for (const auto& r : capture.records()) {
      logged |= r.text == "alerte: problemă deja anunțată (Failure|deepgram|Key), fără alertă nouă";
    }
    EXPECT_TRUE(logged);
  }
  EXPECT_EQ(c.sent_texts(), std::vector<std::string>{*first});
  auto stored = c.setting(db::keys::kAlertsThrottle);
  ASSERT_TRUE(stored.has_value());
  const auto& entry = (*stored)["entries"]["Failure|deepgram|Key"];
  EXPECT_EQ(entry["class"], "failure");
  // Two raises leave this at 1, not 2.
  EXPECT_EQ(entry["affected"], 1);
  // Members in the stored order: class, last_sent_ms, affected.
  auto g = c.w.state->db->lock();
  // setting takes the database lock itself, so this guard is taken only after the last call to it.
  ASSERT_TRUE(g.ok());
  // The raw text is needed here: njson sorts object members by name, so a parsed value would show
  // affected first whatever order was stored.
  auto raw = db::settings_private_text(g->conn(), db::keys::kAlertsThrottle);
  ASSERT_TRUE(raw.ok() && raw.value());
  EXPECT_NE(raw.value()->find("{\"class\":\"failure\",\"last_sent_ms\":"), std::string::npos) << *raw.value();
}

TEST(AlertRaise, DistinctKeysAreAnnouncedIndependently) {
  ui_language_set(UiLanguage::En);
  CoreWorld c;
  c.bind_chat();
  // The three keys differ in one part each: a is the base, b changes the cause and f changes the
  // class. None of them falls into another's window.
  AlertEvent a = deepgram_key();
  AlertEvent b = deepgram_key();
  b.cause = AlertCause::rate_limited;
  AlertEvent f = deepgram_key();
  f.alert_class = AlertClass::fallback;
  f.backup = "Soniox";
  EXPECT_TRUE(c.raise(a).has_value());
  EXPECT_TRUE(c.raise(b).has_value());
  EXPECT_TRUE(c.raise(f).has_value());
  EXPECT_EQ(c.sent_texts().size(), 3u);
}

TEST(AlertRaise, AnUnreadableStateCountsAsEmptyAndIsReplaced) {
  CoreWorld c;
  c.bind_chat();
  // The class cannot be decoded, which discards the whole stored state and not just this entry.
  // That is why one entry is left after the raise instead of two.
  c.put_setting(db::keys::kAlertsThrottle, njson{{"entries", {{"Failure|-|Other", {{"class", "nonsense"}}}}}});
  EXPECT_TRUE(c.raise(deepgram_key()).has_value());
  auto stored = c.setting(db::keys::kAlertsThrottle);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ((*stored)["entries"].size(), 1u);
  EXPECT_TRUE((*stored)["entries"].contains("Failure|deepgram|Key"));
}

TEST(AlertClear, OnlyAFailureBringsTheResolvedNoticeAndEmptyDeletesTheRow) {
  ui_language_set(UiLanguage::En);
  CoreWorld c;
  c.bind_chat();
  AlertEvent f = deepgram_key();
  f.alert_class = AlertClass::fallback;
  f.backup = "Soniox";
  AlertEvent h = deepgram_key();
  h.alert_class = AlertClass::health;
  ASSERT_TRUE(c.raise(f).has_value());
  ASSERT_TRUE(c.raise(h).has_value());
  // Without a failure entry, an end that is not clean changes nothing: both entries stay and the
  // two texts are still those of the raises.
  EXPECT_FALSE(c.clear(false));
  EXPECT_EQ(c.sent_texts().size(), 2u);
  EXPECT_EQ((*c.setting(db::keys::kAlertsThrottle))["entries"].size(), 2u);

  ASSERT_TRUE(c.raise(deepgram_key()).has_value());
  // A clean end removes the failure and the fallback together, taking three entries down to one.
  // The failure among them is what brings the notice.
  EXPECT_TRUE(c.clear(true));
  EXPECT_EQ(c.sent_texts().back(), "Corvane: Resolved: calls are working again.");
  EXPECT_EQ((*c.setting(db::keys::kAlertsThrottle))["entries"].size(), 1u);  // the Health entry stays

  // The next failure is new again.
  auto again = c.raise(deepgram_key());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, "Corvane: calls are failing. API key rejected or missing at Deepgram (“Listens” step).");

  // An empty list says that no health problem is current, so the last health entry goes. Only the
  // failure is left, and clearing it deletes the row instead of storing an empty object.
  alerts::throttle_prune_health(*c.w.state, {});
  EXPECT_TRUE(c.clear(true));
  EXPECT_FALSE(c.setting(db::keys::kAlertsThrottle).has_value());
}

TEST(AlertClear, EmptiesTheStateEvenWithoutATarget) {
  CoreWorld c;
  c.put_setting(db::keys::kAlertsThrottle,
                njson{{"entries", {{"Failure|-|Other", {{"class", "failure"}, {"last_sent_ms", 1}, {"affected", 0}}}}}});
  // Removal does not depend on a target or on a clean end. With nobody to tell, the result is
  // false even though a failure entry was dropped.
  EXPECT_FALSE(c.clear(false));
  EXPECT_FALSE(c.setting(db::keys::kAlertsThrottle).has_value());
}

TEST(AlertPrune, HealthKeysNotCurrentAndEveryBalance) {
  CoreWorld c;
  auto entry = [](const char* cls) { return njson{{"class", cls}, {"last_sent_ms", 1}, {"affected", 0}}; };
  c.put_setting(db::keys::kAlertsThrottle,
                njson{{"entries",
                       {{"Health|deepgram|Key", entry("health")}, {"Health|openai|Key", entry("health")},
                        {"Balance|twilio|Credit", entry("balance")}, {"Failure|-|Other", entry("failure")}}}});
  // The list names the health keys that still hold: "Health|openai|Key" stays,
  // "Health|deepgram|Key" goes, and other classes are left alone.
  alerts::throttle_prune_health(*c.w.state, {"Health|openai|Key"});
  alerts::throttle_prune_balance(*c.w.state);
  auto stored = c.setting(db::keys::kAlertsThrottle);
  ASSERT_TRUE(stored.has_value());
  // Compares whole entries, so pruning must also leave the members of the survivors as they were.
  EXPECT_EQ((*stored)["entries"], (njson{{"Failure|-|Other", entry("failure")}, {"Health|openai|Key", entry("health")}}));
}

// A health problem that went away leaves silently and is announced at once
// when it comes back; one that stays is held back within the window.
TEST(AlertPrune, AHealthProblemBackAgainIsNew) {
  CoreWorld c;
  c.bind_chat();
  AlertEvent h = deepgram_key();
  h.alert_class = AlertClass::health;
  ASSERT_TRUE(c.raise(h).has_value());
  // Listed as current, the entry survives the prune and the next raise is held back. The empty
  // list further down removes it, and the raise after that is new.
  alerts::throttle_prune_health(*c.w.state, {alerts::alert_key(h)});
  EXPECT_FALSE(c.raise(h).has_value());
  alerts::throttle_prune_health(*c.w.state, {});
  EXPECT_TRUE(c.raise(h).has_value());
  EXPECT_EQ(c.sent_texts().size(), 2u);
}

// The core, linked into every program, fills the engine's end-of-call hooks
// and the start-up's health watch.
TEST(AlertHooks, InstalledByTheCore) {
  // No world is built here, so run alone this shows that the hooks are filled without
  // engine_install.
  const auto hooks = engine::call_end_hooks();
  EXPECT_TRUE(hooks.alert_raise != nullptr);
  EXPECT_TRUE(hooks.alert_clear != nullptr);
  EXPECT_TRUE(startup::startup_hooks().alerts_health_watch != nullptr);
}

// A call's end reaches the core through the engine's hooks.
TEST(AlertHooks, ACallAlertBecomesAnEvent) {
  ui_language_set(UiLanguage::En);
  CoreWorld c;
  c.bind_chat();
  engine::CallAlert a;
  a.kind = engine::CallAlert::Kind::fallback;
  a.message = "Timed out.";
  a.provider = "openai";
  a.backup_label = "Gemini";
  a.stage = 1;
  // The code "timeout" becomes the cause that is stored as Unavailable in the key checked below.
  a.cause = engine::alert_cause_of_code("timeout");
  engine::call_hooks_alert_raise(engine_context(*c.w.state), a);
  // The hook is called directly, without the world's raise, so the wait for the delivery has to be
  // made here.
  ASSERT_TRUE(alerts::alert_deliveries_wait(*c.w.state, kWait));
  ASSERT_EQ(c.sent_texts().size(), 1u);
  EXPECT_EQ(c.sent_texts()[0],
            "Corvane: switched to the backup. The provider isn't responding at OpenAI (“Thinks” step); calls are "
            "running on Gemini, but the main provider needs fixing.");
  EXPECT_TRUE((*c.setting(db::keys::kAlertsThrottle))["entries"].contains("Fallback|openai|Unavailable"));
  engine::call_hooks_alert_clear(engine_context(*c.w.state), true);
  EXPECT_FALSE(c.setting(db::keys::kAlertsThrottle).has_value());
}

// Every state the application builds has its calls' alerts; a state
// without them (no alerts module) says so for each alert it drops.
TEST(AlertHooks, AStateWithoutAlertsLogsEachAlertItDrops) {
  CoreWorld c;
  c.bind_chat();
  // Checks that a built state does have alerts before taking them away to make the case under
  // test.
  EXPECT_TRUE(c.w.state->call_alerts != nullptr);
  c.w.state->call_alerts.reset();
  log::Capture logs;
  engine::CallAlert a;
  a.message = "Timed out.";
  a.provider = "openai";
  engine::call_hooks_alert_raise(engine_context(*c.w.state), a);
  engine::call_hooks_alert_clear(engine_context(*c.w.state), true);
  int dropped = 0;
  // Each match adds one. The expected 2 is one line for the raise and one for the clear.
  for (const auto& r : logs.records()) dropped += r.text.find("instalarea nu are alerte") != std::string::npos;
  EXPECT_EQ(dropped, 2);
  ASSERT_TRUE(alerts::alert_deliveries_wait(*c.w.state, kWait));
  EXPECT_TRUE(c.sent_texts().empty());
}

TEST(AlertDelivery, OnlyTheChannelsWithATargetAndOneLogLineEach) {
  ui_language_set(UiLanguage::En);
  // The bound chat is also blocked, so Telegram has a target but refuses the message. The phone
  // gives SMS a target with no service connected, and so both channels fail.
  CoreWorld c(AlertWorldOptions{.telegram = telegram_settings(nullptr, njson::array({kAnaChat}))});
  c.set_phone("+40722000111");
  c.bind_chat();
  log::Capture capture;
  // Delivers the text directly, past the throttle. block_on returns when the task has ended, so
  // the captured lines are complete.
  c.w.rt.block_on(alerts::alert_deliver_task("Corvane: x", c.w.state, c.w.rt));
  std::vector<std::string> lines;
  for (const auto& r : capture.records()) {
    if (!r.text.starts_with("alerte: ")) continue;
    lines.push_back(r.text);
    EXPECT_EQ(r.level, log::Level::warn) << r.text;
  }
  // Stops the test on a wrong count, because the checks below index both lines. SMS is expected to
  // report before Telegram.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("alerte: SMS: no SMS service is connected")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("alerte: Telegram: Telegram can't write to the chat")) << lines[1];
}

TEST(AlertDelivery, NoTargetNoSendNoLine) {
  // Neither a phone nor a chat is set, and a channel without a target is skipped silently instead
  // of being logged as a failure.
  CoreWorld c;
  log::Capture capture;
  c.w.rt.block_on(alerts::alert_deliver_task("Corvane: x", c.w.state, c.w.rt));
  for (const auto& r : capture.records()) EXPECT_FALSE(r.text.starts_with("alerte: ")) << r.text;
  EXPECT_TRUE(c.fake.requests().empty());
}

}  // namespace
}  // namespace corvane::alerts_test
