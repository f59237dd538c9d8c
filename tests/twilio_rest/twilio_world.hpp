#pragma once
// The Twilio tests' world: the fake Twilio API (tests/peers/carriers/
// twilio_fake.py) with an account of our choosing, and an application whose
// `twilio.api_base` points at it (the fake's base with "///" after it, as a
// person might type it). The account can be stored as if connected.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "common/carrier_fake.hpp"
#include "db/lock.hpp"
#include "db/module_keys.hpp"
#include "db/numbers.hpp"
#include "db/settings.hpp"
#include "provider_commands/world.hpp"
#include "telephony/rest/client.hpp"

namespace corvane::twilio_test {

using njson = nlohmann::json;
using provider_commands_test::World;
using provider_commands_test::WorldOptions;

inline constexpr const char* kSid = "ACa1b2c3d4e5f60718293a4b5c6d7e8f90";
inline constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
inline constexpr const char* kPn1 = "PN11111111111111111111111111111111";
inline constexpr const char* kPn2 = "PN22222222222222222222222222222222";
inline constexpr const char* kPn3 = "PN33333333333333333333333333333333";

inline njson account_file(njson numbers = njson::array(), int page_cap = 50) {
  return njson{{"account_sid", kSid}, {"auth_token", kToken}, {"friendly_name", "Salon Test"},
               {"status", "active"},  {"page_cap", page_cap}, {"numbers", std::move(numbers)}};
}

// The fake with the account file (and script routes, looked up first).
class TwilioFake : public testing::CarrierFake {
 public:
  explicit TwilioFake(njson account, njson routes = njson::array(), bool tls = false)
      : CarrierFake("twilio_fake.py", account, std::move(routes), tls) {}
  std::string account_path(std::string_view rest) const {
    return std::string("/2010-04-01/Accounts/") + kSid + std::string(rest);
  }
};

inline void put_setting(World& w, std::string_view key, const njson& value) {
  auto g = w.state->db->lock();
  ASSERT_TRUE(g.ok());
  ASSERT_TRUE(db::settings_private_put(g->conn(), key, value.dump()).ok());
}

// `twilio.api_base` = the fake's base + "///".
inline void point_at(World& w, const TwilioFake& fake) {
  put_setting(w, db::keys::kTwilioApiBase, fake.base() + "///");
}

// The account as twilio_connect leaves it.
inline void store_account(World& w, std::string sid = kSid, std::string token = kToken) {
  put_setting(w, db::keys::kTwilioAccountSid, sid);
  put_setting(w, db::keys::kTwilioFriendlyName, "Salon Test");
  w.put(twilio::kAuthTokenSecret, token);
}

inline numbers::NumberRecord import_number(World& w, std::string_view sid, std::string_view e164) {
  auto g = w.state->db->lock();
  EXPECT_TRUE(g.ok());
  auto n = db::numbers_import_twilio(g->conn(), sid, e164, "");
  EXPECT_TRUE(n.ok()) << (n.ok() ? "" : n.error().message);
  return n.ok() ? n.value() : numbers::NumberRecord{};
}

inline std::optional<std::string> setting_text(World& w, std::string_view key) {
  auto g = w.state->db->lock();
  EXPECT_TRUE(g.ok());
  auto t = db::settings_private_text(g->conn(), key);
  EXPECT_TRUE(t.ok());
  return t.ok() ? t.value() : std::nullopt;
}

// The client of the stored account, built on the blocking pool as callers do.
inline twilio::TwilioClient stored_client(World& w) {
  auto c = twilio::twilio_client_from_store(*w.state->db, w.state->vault, w.state->providers->http());
  EXPECT_TRUE(c.ok() && c.value());
  return c.ok() && c.value() ? *c.value() : twilio::TwilioClient{};
}

// Runs an awaitable on the world's runtime and waits for it.
template <class T>
T run(World& w, boost::asio::awaitable<T> op) {
  return w.rt.block_on(std::move(op));
}

}  // namespace corvane::twilio_test
