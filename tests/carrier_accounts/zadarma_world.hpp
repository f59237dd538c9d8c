#pragma once
// The Zadarma tests' world: the fake Zadarma API (tests/peers/carriers/
// zadarma_fake.py, which checks every signature) with the numbers of our
// choosing, an application whose `zadarma.api_base` points at it, the key
// and secret stored when the test wants it connected, and the Zadarma SIP
// account with its login.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/carrier_fake.hpp"
#include "db/module_keys.hpp"
#include "db/settings.hpp"
#include "provider_commands/world.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/zadarma/api.hpp"

namespace corvane::zadarma {

using njson = nlohmann::json;
using provider_commands_test::World;

inline constexpr const char* kKey = "zk0123456789abcdef";
inline constexpr const char* kSecret = "zs0123456789abcdef";

inline njson zadarma_number(std::string number, std::string sip) {
  return njson{{"number", std::move(number)}, {"status", "on"}, {"sip", std::move(sip)}};
}

struct ZadarmaWorld {
  explicit ZadarmaWorld(njson numbers = njson::array(), bool connected = true, std::string login = "100200",
                        njson routes = njson::array())
      : fake("zadarma_fake.py",
             njson{{"api_key", kKey}, {"api_secret", kSecret}, {"numbers", std::move(numbers)}, {"fail", njson::array()}},
             std::move(routes)) {
    {
      auto g = w.state->db->lock();
      EXPECT_TRUE(db::settings_private_put(g->conn(), db::keys::kZadarmaApiBase, njson(fake.base()).dump()).ok());
    }
    if (connected) {
      w.put(kApiKeySecret, kKey);
      w.put(kApiSecretSecret, kSecret);
    }
    if (!login.empty() || !connected) {
      sip::SipConfig config;
      config.username = login;
      auto acc = sip::db_sip_account_insert_carrier(*w.state->db, SipAccountKind::zadarma, config);
      EXPECT_TRUE(acc.ok());
      account_id = acc->id;
    }
  }
  std::optional<std::string> setting(std::string_view key) {
    auto g = w.state->db->lock();
    return db::settings_private_text(g->conn(), key).value();
  }
  std::vector<njson> sent(std::string_view method) {
    std::vector<njson> out;
    for (auto& r : fake.requests())
      if (r["method"] == method) out.push_back(r);
    return out;
  }
  World w;
  testing::CarrierFake fake;
  std::string account_id;
};

}  // namespace corvane::zadarma
