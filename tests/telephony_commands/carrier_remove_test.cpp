// Removing Telnyx and Zadarma numbers against the carriers' fakes: the
// number goes back to what it had before the application took it, a
// carrier's refusal keeps the row, and a carrier that isn't connected is
// not asked.
#include <gtest/gtest.h>

#include "db/module_keys.hpp"
#include "db/numbers.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/zadarma/api.hpp"
#include "telnyx_provisioning/world.hpp"

namespace corvane::telnyx_test {
namespace {

// Declared first in each test, because the refusal test compares message text with its English
// wording. It only sets the language on construction and has no destructor that puts the previous
// one back.
struct En {
  En() { ui_language_set(UiLanguage::En); }
};

// Stores a carrier SIP account and returns its row id for the number imports. A failed insert
// marks the test failed but does not stop it, and the id is then an empty string.
std::string carrier_account(World& w, SipAccountKind kind, std::string username, std::optional<std::string> connection) {
  sip::SipConfig config;
  config.server = "127.0.0.1:5099";
  config.username = std::move(username);
  // Only Telnyx accounts carry a connection id. The Zadarma tests pass nullopt, which leaves
  // `config.telnyx` unset.
  if (connection) config.telnyx = sip::TelnyxSipResources{connection, std::string("corvane")};
  auto a = sip::db_sip_account_insert_carrier(*w.state->db, kind, config);
  EXPECT_TRUE(a.ok());
  return a.ok() ? a->id : std::string();
}

// Both numbers sit on the account's connection cc1 and differ only in the remembered previous
// connection, so one run covers both outcomes: n1 goes from cc1 to old-conn, n2 from cc1 to no
// connection.
TEST(CarrierRemove, ATelnyxNumberGoesBackToItsConnection) {
  En en;
  TelnyxWorld t(telnyx_account(njson::array({telnyx_number("n1", "+40310000001", "cc1"),
                                             telnyx_number("n2", "+40310000002", "cc1")})));
  const std::string account = carrier_account(t.w, SipAccountKind::telnyx, "corvane", "cc1");
  const auto n1 = t.import("n1", "+40310000001", account);
  const auto n2 = t.import("n2", "+40310000002", account);
  put_setting(t.w, db::keys::telnyx_prev_connection_key("n1"), "old-conn");
  put_setting(t.w, db::keys::telnyx_prev_connection_key("n2"), "cc1");  // the application's own: none
  // A command that succeeds with nothing to report answers JSON null, which is what the comparison
  // with nullptr checks.
  EXPECT_EQ(t.w.run("number_remove", {{"id", n1.id}}), nullptr);
  EXPECT_EQ(t.w.run("number_remove", {{"id", n2.id}}), nullptr);
  const njson state = t.fake.state();
  EXPECT_EQ(state["numbers"][0]["connection_id"], "old-conn");
  EXPECT_EQ(state["numbers"][1]["connection_id"], nullptr);
  // The remembered connection is dropped along with the number once it has been put back.
  EXPECT_EQ(setting_text(t.w, db::keys::telnyx_prev_connection_key("n1")), std::nullopt);
  EXPECT_EQ(db::db_numbers_telnyx(*t.w.state->db).value().size(), 0u);
}

TEST(CarrierRemove, ATelnyxRefusalKeepsTheNumber) {
  En en;
  njson account = telnyx_account(njson::array({telnyx_number("n1", "+40310000001", "cc1")}));
  // Makes the fake refuse the update of a phone number, the request that would move n1 back to
  // old-conn.
  account["fail"] = njson::array({"PATCH /phone_numbers/{id}"});
  TelnyxWorld t(account);
  const auto n1 = t.import("n1", "+40310000001", carrier_account(t.w, SipAccountKind::telnyx, "corvane", "cc1"));
  put_setting(t.w, db::keys::telnyx_prev_connection_key("n1"), "old-conn");
  const njson refused = t.w.run("number_remove", {{"id", n1.id}});
  EXPECT_EQ(refused["code"], "provider_unavailable") << refused.dump();  // the carrier error's own code
  // The carrier's own error text sits between the two fixed sentences, so only the start and the
  // end are compared.
  const std::string message = refused["message"];
  EXPECT_TRUE(message.starts_with("The number couldn't be released in Telnyx: ")) << message;
  EXPECT_TRUE(message.ends_with(" The number wasn't removed.")) << message;
  EXPECT_EQ(db::db_numbers_telnyx(*t.w.state->db).value().size(), 1u);
  // The setting is read back as JSON text, hence the inner quotes. It has to outlive the refusal,
  // or a later removal would no longer know which connection to restore.
  EXPECT_EQ(setting_text(t.w, db::keys::telnyx_prev_connection_key("n1")), "\"old-conn\"");
  EXPECT_TRUE(t.w.data_changed().empty());
}

TEST(CarrierRemove, NotConnectedCarriersAreNotAsked) {
  En en;
  // The false argument leaves Telnyx unconnected, although the number and its account exist
  // locally.
  TelnyxWorld t(telnyx_account(njson::array({telnyx_number("n1", "+40310000001", "cc1")})), false);
  const auto n1 = t.import("n1", "+40310000001", carrier_account(t.w, SipAccountKind::telnyx, "corvane", "cc1"));
  auto zadarma = db::db_zadarma_number_import(*t.w.state->db, "0040310000009",
                                              carrier_account(t.w, SipAccountKind::zadarma, "555001", std::nullopt));
  ASSERT_TRUE(zadarma.ok());
  EXPECT_EQ(t.w.run("number_remove", {{"id", n1.id}}), nullptr);
  EXPECT_EQ(t.w.run("number_remove", {{"id", zadarma->id}}), nullptr);
  // The fake logs requests from its start, so this covers the import as well as both removals.
  EXPECT_TRUE(t.fake.requests().empty());
  EXPECT_EQ(db::db_numbers_list(*t.w.state->db).value().size(), 0u);
  // One change notice for each of the two removed rows.
  EXPECT_EQ(t.w.data_changed().size(), 2u);
}

TEST(CarrierRemove, AZadarmaNumberGoesBackToItsSipId) {
  En en;
  njson account = njson::parse(R"({"balance": 12.5, "currency": "USD",
    "sips": [{"id": "555001", "display_name": "Front"}, {"id": "555002", "display_name": "Back"}],
    "pbx": {"pbx_id": "1234", "numbers": ["100"]},
    "numbers": [{"number": "0040310000001", "status": "on", "sip": "555001", "number_name": "Office"}],
    "sip_redirection": {}, "pbx_redirection": {}, "fail": []})");
  // The fake's credentials must equal the two secrets stored in the vault below.
  account["api_key"] = "zk0123456789abcdef";
  account["api_secret"] = "zs0123456789abcdef";
  testing::CarrierFake fake("zadarma_fake.py", account);
  World w;
  put_setting(w, db::keys::kZadarmaApiBase, fake.base() + "//");
  w.put(zadarma::kApiKeySecret, "zk0123456789abcdef");
  w.put(zadarma::kApiSecretSecret, "zs0123456789abcdef");
  auto n = db::db_zadarma_number_import(*w.state->db, "0040310000001",
                                        carrier_account(w, SipAccountKind::zadarma, "555001", std::nullopt));
  ASSERT_TRUE(n.ok());
  // The setting is keyed by the row's `sid`, while the command takes its `id`. The number starts
  // on 555001, so finding 555002 afterwards proves that the fake was really updated.
  put_setting(w, db::keys::zadarma_prev_sip_key(n->sid), "555002");
  EXPECT_EQ(w.run("number_remove", {{"id", n->id}}), nullptr);
  EXPECT_EQ(fake.state()["numbers"][0]["sip"], "555002");
  EXPECT_EQ(setting_text(w, db::keys::zadarma_prev_sip_key(n->sid)), std::nullopt);
  EXPECT_EQ(db::db_numbers_list(*w.state->db).value().size(), 0u);
}

}  // namespace
}  // namespace corvane::telnyx_test
