// The Zadarma number import, disconnect and fallback update against the
// fake Zadarma API.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/carrier_fake.hpp"
#include "db/module_keys.hpp"
#include "db/numbers.hpp"
#include "db/settings.hpp"
#include "provider_commands/world.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/zadarma/api.hpp"
#include "telephony/zadarma/routing.hpp"

namespace corvane::zadarma {
namespace {

using njson = nlohmann::json;
using provider_commands_test::World;

constexpr const char* kKey = "zk0123456789abcdef";
constexpr const char* kSecret = "zs0123456789abcdef";

struct En {
  En() { ui_language_set(UiLanguage::En); }
  ~En() { ui_language_set(UiLanguage::Ro); }
};

njson zadarma_number(std::string number, std::string sip) {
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

TEST(ZadarmaImport, RefusalsComeBeforeAnyRequest) {
  {
    ZadarmaWorld z(njson::array(), false);
    En en;
    EXPECT_EQ(z.w.run("zadarma_import_number", {{"id", "x"}}),
              (njson{{"code", "missing_key"},
                     {"message", "The Zadarma account isn't connected. Connect it in Numbers & SIP."}}));
  }
  {
    ZadarmaWorld z(njson::array(), true, "");
    En en;
    EXPECT_EQ(z.w.run("zadarma_import_number", {{"id", "x"}}),
              (njson{{"code", "invalid_input"},
                     {"message", "The Zadarma connection isn't ready: click “Reconnect” on Zadarma in Numbers & SIP."}}));
    EXPECT_TRUE(z.fake.requests().empty());
  }
  ZadarmaWorld z(njson::array({zadarma_number("40312345678", "555111")}));
  En en;
  ASSERT_TRUE(db::db_zadarma_number_import(*z.w.state->db, "40312345678", z.account_id).ok());
  EXPECT_EQ(z.w.run("zadarma_import_number", {{"id", "40312345678"}}),
            (njson{{"code", "conflict"}, {"message", "The number is already in the app."}}));
  EXPECT_TRUE(z.fake.requests().empty());
  EXPECT_EQ(z.w.run("zadarma_import_number", {{"id", "40399"}})["message"],
            "The number 40399 is no longer in the Zadarma account.");
}

TEST(ZadarmaImport, RoutesTheNumberToTheLoginAndKeepsItsSipId) {
  ZadarmaWorld z(njson::array({zadarma_number("40312345678", "555111")}));
  const njson out = z.w.run("zadarma_import_number", {{"id", " 40312345678 "}});
  ASSERT_EQ(out.value("sid", ""), "zadarma:40312345678") << out.dump();
  EXPECT_EQ(out["e164"], "+40312345678");
  EXPECT_EQ(out["status"], "unassigned");
  const auto puts = z.sent("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0]["body"], "format=json&number=40312345678&sip_id=100200");
  EXPECT_EQ(z.setting(db::keys::zadarma_prev_sip_key("zadarma:40312345678")), "\"555111\"");
  EXPECT_EQ(z.fake.state()["numbers"][0]["sip"], "100200");
}

TEST(ZadarmaImport, TakesTheSharedFallbackAndASameNumberElsewhereConflicts) {
  En en;
  ZadarmaWorld z(njson::array({zadarma_number("40312345678", "100200"), zadarma_number("0040313333333", "1")}));
  auto first = db::db_zadarma_number_import(*z.w.state->db, "40311111111", z.account_id);
  auto second = db::db_zadarma_number_import(*z.w.state->db, "40322222222", z.account_id);
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_TRUE(db::db_number_fallback_set(*z.w.state->db, second->id, "+40721000000").ok());
  const njson out = z.w.run("zadarma_import_number", {{"id", "40312345678"}});
  EXPECT_EQ(out["fallback_number"], "+40721000000") << out.dump();
  EXPECT_TRUE(z.sent("PUT").size() <= 1u);  // already on the login: no SIP id change
  EXPECT_EQ(z.setting(db::keys::zadarma_prev_sip_key("zadarma:40312345678")), std::nullopt);

  ASSERT_TRUE(db::db_sip_number_add(*z.w.state->db, z.account_id, "+40313333333", "").ok());
  EXPECT_EQ(z.w.run("zadarma_import_number", {{"id", "0040313333333"}})["code"], "conflict");
}

TEST(ZadarmaDisconnect, WithNothingStoredOnlyTheLocalStep) {
  En en;
  ZadarmaWorld z(njson::array(), false, "");
  sip::db_sip_account_delete(*z.w.state->db, z.account_id);
  EXPECT_EQ(z.w.run("zadarma_disconnect"),
            njson::parse(R"({"ok":true,"steps":[{"key":"local","label":"App","ok":true,)"
                         R"("detail":"the Zadarma connection and numbers were removed"}]})"));
  EXPECT_TRUE(z.fake.requests().empty());
}

TEST(ZadarmaDisconnect, GivesTheNumbersBackAndRemovesEverything) {
  En en;
  ZadarmaWorld z(njson::array({zadarma_number("40312345678", "555111")}));
  ASSERT_EQ(z.w.run("zadarma_import_number", {{"id", "40312345678"}}).value("sid", ""), "zadarma:40312345678");
  EXPECT_EQ(z.w.run("zadarma_disconnect"),
            njson::parse(R"({"ok":true,"steps":[)"
                         R"({"key":"numbers","label":"Numbers","ok":true,"detail":"1 released in Zadarma"},)"
                         R"({"key":"local","label":"App","ok":true,"detail":"the Zadarma connection and numbers were removed"}]})"));
  EXPECT_EQ(z.fake.state()["numbers"][0]["sip"], "555111");
  EXPECT_TRUE(db::db_numbers_zadarma(*z.w.state->db)->empty());
  EXPECT_FALSE(sip::db_sip_account_zadarma(*z.w.state->db).value().has_value());
  EXPECT_EQ(z.setting(db::keys::zadarma_prev_sip_key("zadarma:40312345678")), std::nullopt);
  EXPECT_EQ(z.w.secret(kApiKeySecret), std::nullopt);
  EXPECT_EQ(z.w.secret(kApiSecretSecret), std::nullopt);
}

TEST(ZadarmaDisconnect, FailedRestoresAreJoinedAndTheNumbersStillGo) {
  En en;
  // The carrier answers both PUTs with a server error.
  ZadarmaWorld z(njson::array(), true, "100200",
                 njson::array({provider_commands_test::route("PUT", "/v1/direct_numbers/set_sip_id/", {{"status", 500}})}));
  for (const char* n : {"40311111111", "40322222222"}) {
    auto number = db::db_zadarma_number_import(*z.w.state->db, n, z.account_id);
    ASSERT_TRUE(number.ok());
    auto g = z.w.state->db->lock();
    ASSERT_TRUE(db::settings_private_put(g->conn(), db::keys::zadarma_prev_sip_key(number->sid), "\"555111\"").ok());
  }
  const njson out = z.w.run("zadarma_disconnect");
  EXPECT_EQ(out["ok"], false) << out.dump();
  ASSERT_EQ(out["steps"].size(), 2u);
  const std::string detail = out["steps"][0]["detail"];
  EXPECT_TRUE(detail.starts_with("+40311111111: ")) << detail;
  EXPECT_NE(detail.find("; +40322222222: "), std::string::npos) << detail;
  EXPECT_TRUE(db::db_numbers_zadarma(*z.w.state->db)->empty());
}

TEST(NumberUpdate, AZadarmaFallbackIsCopiedToEveryZadarmaNumber) {
  ZadarmaWorld z(njson::array());
  std::vector<std::string> ids;
  for (const char* n : {"40311111111", "40322222222", "40333333333"}) {
    auto number = db::db_zadarma_number_import(*z.w.state->db, n, z.account_id);
    ASSERT_TRUE(number.ok());
    ids.push_back(number->id);
  }
  const njson out = z.w.run("number_update", {{"id", ids[1]}, {"patch", {{"fallback_number", "+40721000000"}}}});
  EXPECT_EQ(out["fallback_number"], "+40721000000") << out.dump();
  for (const auto& id : ids) EXPECT_EQ(db::db_number_get(*z.w.state->db, id)->fallback_number, "+40721000000");
  const auto changed = z.w.data_changed();
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_TRUE(changed[0]["id"].is_null());
  EXPECT_EQ(changed[1]["id"], ids[1]);
}

}  // namespace
}  // namespace corvane::zadarma
