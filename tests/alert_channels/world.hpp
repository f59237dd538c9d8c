/*
 * Joins a running application to one fake HTTP server that plays both alert providers. AlertWorld
 * builds the application, then the fake, and last stores the fake's address in the two
 * base-address settings, so that alerts sent over HTTP land in the fake's request log. Tests
 * prepare their targets with bind_chat, store_web2sms or set_phone, act, and then read that log
 * through bot_calls and requests_to, or the stored state through setting.
 */
#pragma once
// The alert channels' world: one fake server speaking the Telegram Bot API
// and the Web2SMS gateway (tests/peers/providers/telegram.py, web2sms.py),
// an application whose two alert base addresses point at it, and the
// helpers to store what the alert commands store.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "alerts/commands.hpp"
#include "db/access.hpp"
#include "db/module_keys.hpp"
#include "db/settings.hpp"
#include "provider_commands/world.hpp"

namespace corvane::alerts_test {

using njson = nlohmann::json;
using provider_commands_test::World;
using provider_commands_test::WorldOptions;

inline constexpr const char* kToken = "123456:ABC-test_token";
inline constexpr const char* kApiKey = "KEY0123456789";
inline constexpr const char* kSecret = "SECRET-web2sms";
inline constexpr std::int64_t kAnaChat = 2222;

inline njson update(std::int64_t id, njson chat) {
  return njson{{"update_id", id}, {"message", {{"message_id", id}, {"date", 1767225600}, {"chat", std::move(chat)},
                                               {"text", "hello"}}}};
}

// A bot that knows kToken, with messages from Ion (500) and Ana Pop (501)
// waiting.
inline njson telegram_settings(njson updates = nullptr, njson blocked = njson::array()) {
  // Null stands for the default pair of messages. An explicit empty array is not null, so it gives
  // a bot with nothing waiting.
  if (updates.is_null()) {
    updates = njson::array({update(500, {{"id", 1111}, {"type", "private"}, {"first_name", "Ion"}}),
                            update(501, {{"id", kAnaChat}, {"type", "private"}, {"first_name", "Ana"},
                                         {"last_name", "Pop"}})});
  }
  return njson{{"bots", {{kToken, {{"username", "corvane_test_bot"}}}}},
               {"updates", {{kToken, std::move(updates)}}},
               {"blocked_chats", std::move(blocked)}};
}

struct AlertWorldOptions {
  njson telegram = telegram_settings();
  njson web2sms = njson{{"accounts", {{kApiKey, kSecret}}}};
  njson routes = njson::array();
  // A plain pointer, not owned: a clock passed here has to outlive the world built from it.
  runtime::Clock* clock = nullptr;
};

class AlertWorld {
 public:
  explicit AlertWorld(AlertWorldOptions o = {})
      : w(WorldOptions{{}, o.clock}), fake(fake_options(o)) {
    // bot_calls counts only paths that begin with "/bot", so a request that kept these trailing
    // slashes in its path would be missing from its result.
    put_setting(db::keys::kAlertsTelegramApiBase, fake.base() + "//");
    put_setting(db::keys::kAlertsWeb2smsApiBase, fake.base());
  }

  void put_setting(std::string_view key, const njson& value) {
    auto g = w.state->db->lock();
    // ASSERT_ macros need a void function and return only from this helper; the calling test goes
    // on after a failure.
    ASSERT_TRUE(g.ok());
    ASSERT_TRUE(db::settings_private_put(g->conn(), key, value.dump()).ok());
  }
  std::optional<njson> setting(std::string_view key) {
    auto g = w.state->db->lock();
    EXPECT_TRUE(g.ok());
    auto t = db::settings_private_text(g->conn(), key);
    EXPECT_TRUE(t.ok());
    // A missing row and a failed read both give nullopt, but the failed read has already marked
    // the test as failed above.
    if (!t.ok() || !t.value()) return std::nullopt;
    return njson::parse(*t.value());
  }
  void bind_chat(std::int64_t id = kAnaChat, std::string name = "Ana Pop") {
    w.put("alerts:telegram_token", kToken);
    put_setting(db::keys::kAlertsTelegramChat, njson{{"id", id}, {"name", std::move(name)}});
  }
  void store_web2sms(std::string sender = "Corvane") {
    w.put("alerts:web2sms_api_key", kApiKey);
    w.put("alerts:web2sms_secret", kSecret);
    put_setting(db::keys::kAlertsWeb2smsSender, sender);
  }
  void set_phone(std::string phone) {
    Settings s = app_state_settings(*w.state);
    s.alert_phone = std::move(phone);
    ASSERT_TRUE(app_state_save_settings(*w.state, s).ok());
  }
  // The Bot API methods called, in order.
  std::vector<std::string> bot_calls() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      const std::string path = r["path"];
      // Keeps what follows the last slash: "/bot123456:ABC-test_token/sendMessage" becomes
      // "sendMessage".
      if (path.starts_with("/bot")) out.push_back(path.substr(path.rfind('/') + 1));
    }
    return out;
  }
  std::vector<njson> requests_to(std::string_view suffix) const {
    std::vector<njson> out;
    for (const auto& r : fake.requests()) {
      if (r["path"].get<std::string>().ends_with(suffix)) out.push_back(r);
    }
    return out;
  }
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return w.rt.block_on(std::move(op));
  }

  // Member order matters: w is built before fake and destroyed after it, and the constructor body
  // needs both.
  World w;
  testing::FakeProvider fake;

 private:
  static testing::FakeProviderOptions fake_options(const AlertWorldOptions& o) {
    testing::FakeProviderOptions f;
    f.providers = {"telegram", "web2sms"};
    f.settings = njson{{"telegram", o.telegram}, {"web2sms", o.web2sms}};
    f.routes = o.routes;
    return f;
  }
};

}  // namespace corvane::alerts_test
