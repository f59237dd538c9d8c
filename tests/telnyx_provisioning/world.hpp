#pragma once
// The Telnyx tests' world: the fake Telnyx API (tests/peers/carriers/
// telnyx_fake.py) with an account of our choosing, an application whose
// `telnyx.api_base` points at it and whose `telnyx.sip_server` is fixed, and
// the stored key when the test wants it connected.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/carrier_fake.hpp"
#include "db/module_keys.hpp"
#include "db/numbers.hpp"
#include "db/settings.hpp"
#include "provider_commands/world.hpp"
#include "telephony/carrier_store.hpp"
#include "telephony/telnyx/api.hpp"

namespace corvane::telnyx_test {

using njson = nlohmann::json;
using provider_commands_test::World;

inline constexpr const char* kKey = "KEY0123456789abcdefghijKLMN";

inline njson telnyx_number(std::string id, std::string phone, njson connection_id = nullptr) {
  return njson{{"id", std::move(id)}, {"phone_number", std::move(phone)}, {"connection_id", std::move(connection_id)}};
}

inline njson telnyx_account(njson numbers = njson::array(), njson connections = njson::array()) {
  return njson{{"api_key", kKey}, {"balance", "12.50"}, {"numbers", std::move(numbers)},
               {"connections", std::move(connections)}, {"fail", njson::array()}};
}

inline void put_setting(World& w, std::string_view key, const njson& value) {
  auto g = w.state->db->lock();
  ASSERT_TRUE(g.ok());
  ASSERT_TRUE(db::settings_private_put(g->conn(), key, value.dump()).ok());
}

inline std::optional<std::string> setting_text(World& w, std::string_view key) {
  auto g = w.state->db->lock();
  EXPECT_TRUE(g.ok());
  auto t = db::settings_private_text(g->conn(), key);
  EXPECT_TRUE(t.ok());
  return t.ok() ? t.value() : std::nullopt;
}

struct TelnyxWorld {
  // `clock`: the application's runtime and HTTP clock (a manual one).
  explicit TelnyxWorld(njson account, bool connected = true, njson routes = njson::array(),
                       runtime::Clock* clock = nullptr)
      : w(provider_commands_test::WorldOptions{.clock = clock}), fake("telnyx_fake.py", account, std::move(routes)) {
    put_setting(w, db::keys::kTelnyxApiBase, fake.base() + "/v2///");
    put_setting(w, db::keys::kTelnyxSipServer, "127.0.0.1:5099");
    if (connected) w.put(telnyx::kApiKeySecret, kKey);
  }
  telnyx::TelnyxClient client() { return telnyx::telnyx_client_new(w.state->providers->http(), fake.base() + "/v2", kKey); }
  telephony::CarrierStore store() { return telephony::CarrierStore{&w.rt, w.state->db}; }
  numbers::NumberRecord import(std::string_view sid, std::string_view e164, std::string_view account_id = "") {
    auto n = db::db_telnyx_number_import(*w.state->db, sid, e164, account_id);
    EXPECT_TRUE(n.ok()) << (n.ok() ? "" : n.error().message);
    return n.ok() ? n.value() : numbers::NumberRecord{};
  }
  // Requests as "METHOD /path" (the "/v2" left out), in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>().substr(3));
    return out;
  }
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return w.rt.block_on(std::move(op));
  }

  World w;
  testing::CarrierFake fake;
};

}  // namespace corvane::telnyx_test
