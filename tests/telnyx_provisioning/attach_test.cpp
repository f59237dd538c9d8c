// One number on and off the application's connection, and the connection's
// password and user name kept or replaced.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/telnyx/attach.hpp"
#include "telnyx_provisioning/world.hpp"

namespace corvane::telnyx_test {
namespace {

// Drives number attachment and the telnyx_connect command against a fake carrier inside
// TelnyxWorld, then compares the requests the fake recorded, the fake's state and what was stored
// locally. Attached puts one number both in the fake account and in the local database under a SIP
// account row, so both sides agree on its id. The attach tests compare the complete list of PATCH
// bodies, so one extra or missing change fails them. The connection tests build their own world,
// because they vary the account row, the password or the carrier's answer.
struct Attached {
  TelnyxWorld t;
  numbers::NumberRecord number;
  explicit Attached(njson carrier_number)
      : t(telnyx_account(njson::array({carrier_number}))) {
    sip::SipConfig config;
    config.username = "corvane00000000aa";
    // The row comes first because the import needs its id. The check is an EXPECT since gtest's
    // ASSERT macros return from the function, which a constructor does not allow.
    auto account = sip::db_sip_account_insert_carrier(*t.w.state->db, SipAccountKind::telnyx, config);
    EXPECT_TRUE(account.ok());
    number = t.import(carrier_number["id"].get<std::string>(), carrier_number["phone_number"].get<std::string>(),
                      account->id);
  }
  Status attach(const std::string& connection) {
    return t.run(telnyx::telnyx_number_attach(t.store(), t.client(), number, connection));
  }
  // Keeps the order of sending, so a test can check a sequence of changes. Paths are dropped: an
  // HD voice change and a connection change are told apart by their bodies.
  std::vector<njson> patches() const {
    std::vector<njson> out;
    for (const auto& r : t.fake.requests())
      if (r["method"] == "PATCH") out.push_back(r["json"]);
    return out;
  }
};

TEST(TelnyxAttach, ANumberAlreadyOnTheConnectionOnlyGetsHdVoice) {
  Attached a(telnyx_number("n1", "+12025550100", "cc1"));
  ASSERT_TRUE(a.attach("cc1").ok());
  EXPECT_EQ(a.patches(), std::vector<njson>{njson({{"hd_voice_enabled", true}})});
  // The number was on cc1 before the call, so there is no earlier connection to remember. Storing
  // cc1 here would make a later restore aim at the application's own connection.
  EXPECT_EQ(setting_text(a.t.w, db::keys::telnyx_prev_connection_key("n1")), std::nullopt);
}

TEST(TelnyxAttach, TheFirstConnectionIsTheOneRemembered) {
  Attached a(telnyx_number("n1", "+40311111111", "theirs"));
  ASSERT_TRUE(a.attach("cc1").ok());
  ASSERT_TRUE(a.attach("cc2").ok());
  // setting_text gives the stored JSON text, hence the inner quotes. The second attach moved the
  // number from cc1 to cc2, yet the setting must still hold "theirs"; if cc1 replaced it, the way
  // back to the owner's connection would be lost.
  EXPECT_EQ(setting_text(a.t.w, db::keys::telnyx_prev_connection_key("n1")), "\"theirs\"");
  EXPECT_EQ(a.patches(), (std::vector<njson>{{{"connection_id", "cc1"}}, {{"connection_id", "cc2"}}}));
  // The remembered connection back; the application's own one is never put back.
  ASSERT_TRUE(a.t.run(telnyx::telnyx_number_restore(a.t.store(), a.t.client(), a.number, "cc2")).ok());
  EXPECT_EQ(a.t.fake.state()["numbers"][0]["connection_id"], "theirs");
}

TEST(TelnyxAttach, RestoringOntoTheApplicationsOwnConnectionDetaches) {
  Attached a(telnyx_number("n1", "+40311111111", "cc1"));
  // Sets up the awkward case by hand: the remembered connection equals the one passed to the
  // restore as the application's own. The number must then end on no connection, sent as an
  // explicit JSON null.
  put_setting(a.t.w, db::keys::telnyx_prev_connection_key("n1"), "cc1");
  ASSERT_TRUE(a.t.run(telnyx::telnyx_number_restore(a.t.store(), a.t.client(), a.number, "cc1")).ok());
  EXPECT_EQ(a.patches(), std::vector<njson>{njson({{"connection_id", nullptr}})});
}

TEST(TelnyxAttach, AnHdVoiceRefusalDoesNotStopTheAttachment) {
  // Already on the connection: the only PATCH of the number is the HD voice one.
  TelnyxWorld t(telnyx_account(njson::array({telnyx_number("n1", "+12025550100", "cc1")})), true,
                njson::array({{{"method", "PATCH"}, {"path", "/v2/phone_numbers/n1"}, {"status", 422},
                               {"json", {{"errors", njson::array({{{"code", "10015"}, {"title", "No HD"}}})}}}}}));
  sip::SipConfig config;
  config.username = "corvane00000000aa";
  auto account = sip::db_sip_account_insert_carrier(*t.w.state->db, SipAccountKind::telnyx, config);
  ASSERT_TRUE(account.ok());
  auto number = t.import("n1", "+12025550100", account->id);
  // Created after the setup and just before the attach, so the line counted below belongs to the
  // attach. The refusal has to show up there once, since the returned status is still ok.
  log::Capture capture;
  Status s = t.run(telnyx::telnyx_number_attach(t.store(), t.client(), number, "cc1"));
  EXPECT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(capture.count(log::Level::info, "corvane_lib::telephony::telnyx"), 1u);
}

TEST(TelnyxConnection, AShortPasswordAndABadUserNameAreReplacedBeforeTheCarrierSeesThem) {
  struct Case {
    std::string user;
    std::string password;
    bool user_kept;
    bool password_kept;
  };
  // The first case fails on the leading digit, the second on three characters, the third on the
  // hyphen. "eleven-byte" has 11 bytes and is replaced, "twelve-bytes" has 12 and is kept, which
  // puts the limit between them. The last case shows that a valid pair survives.
  for (const auto& c : {Case{"1abc", "twelve-bytes", false, true}, Case{"abc", "eleven-byte", false, false},
                        Case{"ab-cd", "", false, false}, Case{"corvane00000000aa", "twelve-bytes", true, true}}) {
    TelnyxWorld t(telnyx_account());
    sip::SipConfig config;
    config.username = c.user;
    config.register_expires = 3600;
    config.max_calls = 2;
    auto account = sip::db_sip_account_insert_carrier(*t.w.state->db, SipAccountKind::telnyx, config);
    ASSERT_TRUE(account.ok());
    // A case without a password stores no secret at all, so the connect has to generate one.
    if (!c.password.empty()) t.w.put(sip::sip_password_key(account->id), c.password);
    ASSERT_EQ(t.w.run("telnyx_connect")["ready"], true) << c.user;
    // Read again after the run, because the command may rewrite the row. The 3600 seconds given
    // above must come back as 180, while max_calls stays as it was.
    const auto saved = sip::db_sip_account_telnyx(*t.w.state->db).value();
    EXPECT_EQ(saved->config.username == c.user, c.user_kept) << c.user;
    EXPECT_EQ(saved->config.register_expires, 180u);
    EXPECT_EQ(saved->config.max_calls, 2u);
    const auto password = t.w.secret(sip::sip_password_key(account->id));
    EXPECT_EQ(password == c.password, c.password_kept) << c.user;
    EXPECT_EQ(password->size(), c.password_kept ? c.password.size() : 24u);
    const njson conn = t.fake.state()["connections"][0];
    // Carrier and local store must hold the same pair, replaced or not; otherwise the registration
    // would be refused.
    EXPECT_EQ(conn["user_name"], saved->config.username);
    EXPECT_EQ(conn["password"], *password);
  }
}

TEST(TelnyxConnection, ACreationAnsweredWithoutAnIdLeavesTheAccountAndItsPassword) {
  TelnyxWorld t(telnyx_account(), true,
                njson::array({{{"method", "POST"}, {"path", "/v2/credential_connections"}, {"status", 201},
                               {"json", {{"data", {{"record_type", "credential_connection"}}}}}}}));
  const njson failed = t.w.run("telnyx_connect");
  EXPECT_EQ(failed, (njson{{"code", "provider"}, {"message", "Telnyx nu a întors id-ul conexiunii."}}));
  // The row and its 24-character password outlive the failed creation, so the next connect can go
  // on with the same credentials. The new row is also announced once, although the command
  // answered with an error.
  const auto account = sip::db_sip_account_telnyx(*t.w.state->db).value();
  ASSERT_TRUE(account);
  EXPECT_EQ(t.w.secret(sip::sip_password_key(account->id))->size(), 24u);
  EXPECT_EQ(t.w.data_changed().size(), 1u);
}

}  // namespace
}  // namespace corvane::telnyx_test
