// One Zadarma number routed to the login and back, the requests' form
// (parameters in the address for GET, in the body otherwise), and the status
// of an account whose keys the carrier refuses.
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

constexpr const char* kKey = "zk0123456789abcdef";
constexpr const char* kSecret = "zs0123456789abcdef";

// A world with one imported number and the fake listing that same number. The routing functions
// are called directly with a client and a store, so neither API keys nor the API base are stored;
// a test that runs a command has to add them.
struct Routed {
  // The default, 555002, is not the login the tests attach to, so an attach has to send a change.
  // Passing "555001" gives a number that is already in place.
  explicit Routed(std::string sip = "555002")
      : fake("zadarma_fake.py", njson{{"api_key", kKey},
                                      {"api_secret", kSecret},
                                      {"numbers", njson::array({{{"number", "0040310000001"}, {"sip", sip}}})},
                                      {"fail", njson::array()}}) {
    auto acc = sip::db_sip_account_insert_carrier(*w.state->db, SipAccountKind::zadarma, sip::SipConfig{});
    EXPECT_TRUE(acc.ok());
    auto n = db::db_zadarma_number_import(*w.state->db, "0040310000001", acc->id);
    EXPECT_TRUE(n.ok());
    number = n.value();
  }
  ZadarmaClient client() { return zadarma_client_new(w.state->providers->http(), fake.base(), kKey, kSecret); }
  telephony::CarrierStore store() { return telephony::CarrierStore{&w.rt, w.state->db}; }
  // Raw JSON text, so a saved login comes back with its quotes; nullopt means nothing is
  // remembered for the number.
  std::optional<std::string> prev() {
    auto g = w.state->db->lock();
    return db::settings_private_text(g->conn(), db::keys::zadarma_prev_sip_key(number.sid)).value();
  }
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return w.rt.block_on(std::move(op));
  }
  provider_commands_test::World w;
  testing::CarrierFake fake;
  numbers::NumberRecord number;
};

TEST(ZadarmaRouting, ANumberAlreadyOnTheLoginIsOnlyLookedUp) {
  Routed r("555001");
  ASSERT_TRUE(r.run(zadarma_number_attach(r.store(), r.client(), r.number, "555001")).ok());
  // An ASSERT, because the next line indexes the first request. One request means the lookup
  // alone, with no PUT after it.
  ASSERT_EQ(r.fake.requests().size(), 1u);
  EXPECT_EQ(r.fake.requests()[0]["path"], "/v1/direct_numbers/");
  // Nothing was changed, so there is nothing to put back and nothing may be remembered.
  EXPECT_EQ(r.prev(), std::nullopt);
}

TEST(ZadarmaRouting, TheFirstSipIdIsKeptAcrossAttachments) {
  Routed r;
  ASSERT_TRUE(r.run(zadarma_number_attach(r.store(), r.client(), r.number, "555001")).ok());
  // Goes to the carrier without the store, so the memory doesn't learn of it. The number moves
  // 555002, 555001, 555003, 555001, and the memory must stay at 555002: saving on every attach
  // would leave 555003.
  ASSERT_TRUE(r.run(zadarma_set_sip_id(r.client(), "0040310000001", "555003")).ok());  // changed by hand
  ASSERT_TRUE(r.run(zadarma_number_attach(r.store(), r.client(), r.number, "555001")).ok());
  EXPECT_EQ(r.fake.state()["numbers"][0]["sip"], "555001");
  EXPECT_EQ(r.prev(), "\"555002\"");
  // A GET carries its parameters in the address only; a PUT in its body only.
  for (const auto& q : r.fake.requests()) {
    if (q["method"] == "GET") {
      EXPECT_EQ(q["headers"].count("content-type"), 0u);
      EXPECT_EQ(q["query"], "format=json");
    } else {
      EXPECT_EQ(q["headers"]["content-type"], "application/x-www-form-urlencoded");
      EXPECT_EQ(q["query"], "");
      // The raw path shows that a PUT's address has no query string. set_sip_id is the only write
      // these calls make.
      EXPECT_EQ(q["raw_path"], "/v1/direct_numbers/set_sip_id/");
    }
  }
}

TEST(ZadarmaRouting, RestoreSkipsTheOwnLoginAndANumberThatLeft) {
  {
    Routed r;
    ASSERT_TRUE(r.run(zadarma_number_attach(r.store(), r.client(), r.number, "555001")).ok());
    // Counted after the attach, so that any request made by the restore would show.
    const std::size_t before = r.fake.requests().size();
    // Saved as the application's own login: nothing to send.
    {
      // The guard sits in its own block so that the database is released before the restore runs.
      auto g = r.w.state->db->lock();
      ASSERT_TRUE(db::settings_private_put(g->conn(), db::keys::zadarma_prev_sip_key(r.number.sid), "\"555001\"").ok());
    }
    ASSERT_TRUE(r.run(zadarma_number_restore(r.store(), r.client(), r.number, std::string("555001"))).ok());
    EXPECT_EQ(r.fake.requests().size(), before);
    // Skipping the request still counts as a finished restore, so the entry is removed.
    EXPECT_EQ(r.prev(), std::nullopt);
  }
  Routed r;
  ASSERT_TRUE(r.run(zadarma_number_attach(r.store(), r.client(), r.number, "555001")).ok());
  numbers::NumberRecord gone = r.number;
  // The fake doesn't list this number. The memory entry is written by hand below, since no attach
  // could have made it.
  gone.sid = "zadarma:0040399999999";
  {
    auto g = r.w.state->db->lock();
    ASSERT_TRUE(db::settings_private_put(g->conn(), db::keys::zadarma_prev_sip_key(gone.sid), "\"555002\"").ok());
  }
  // A number no longer in the account can't be routed back, and that must count as success. An
  // error would keep its entry for good.
  EXPECT_TRUE(r.run(zadarma_number_restore(r.store(), r.client(), gone, std::string("555001"))).ok());
  auto g = r.w.state->db->lock();
  EXPECT_EQ(db::settings_private_text(g->conn(), db::keys::zadarma_prev_sip_key(gone.sid)).value(), std::nullopt);
}

TEST(ZadarmaStatus, RefusedKeysPutTheAccountInDoubtAndStartNoWatch) {
  Routed r;
  r.w.put(kApiKeySecret, kKey);
  // The key is right and the secret is not, so the fake refuses the signature.
  r.w.put(kApiSecretSecret, "zsOTHER0123456789");
  {
    auto g = r.w.state->db->lock();
    ASSERT_TRUE(db::settings_private_put(g->conn(), db::keys::kZadarmaApiBase, "\"" + r.fake.base() + "\"").ok());
  }
  std::vector<std::string> watched;
  {
    std::lock_guard lock(r.w.state->telephony.watch_mu);
    // Replaces the starter with one that records the carrier's name. It is set under watch_mu, and
    // the block ends before the status command runs.
    r.w.state->telephony.numbers_watch_start = [&watched](const App&, std::string c) { watched.push_back(c); };
  }
  const njson status = r.w.run("zadarma_status");
  // Refused keys don't disconnect the account: it stays connected, with api_ok false and rejected
  // true.
  EXPECT_EQ(status["connected"], true);
  EXPECT_EQ(status["api_ok"], false);
  EXPECT_EQ(status["rejected"], true);
  EXPECT_EQ(status["key_masked"], "••••cdef");
  // Romanian, since this test doesn't switch the language; the carrier's own reason is quoted in
  // the parentheses.
  EXPECT_TRUE(status["error"].get<std::string>().starts_with("Zadarma a respins cheia API (Not authorized)"));
  EXPECT_TRUE(watched.empty());
  r.w.put(kApiSecretSecret, kSecret);
  EXPECT_EQ(r.w.run("zadarma_status")["api_ok"], true);
  // Exactly one entry after two status runs: the refused one started no watch, and the accepted
  // one started it once.
  EXPECT_EQ(watched, std::vector<std::string>{"zadarma"});
}

}  // namespace
}  // namespace corvane::zadarma
