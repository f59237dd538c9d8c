// Testing and saving SIP connections: the password rule, the managed
// carrier connections, the Twilio connection's merged configuration, and
// tests against a sipp registrar on loopback that show which configuration
// and password were used.
#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "provider_commands/world.hpp"
#include "sip_core/peer_process.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/sip/provision/helpers.hpp"
#include "telephony/twilio_sip.hpp"

namespace corvane::sip {
namespace {

using provider_commands_test::World;
using njson = nlohmann::json;

// Starts from the JSON of a default SipConfig, so the other keys hold their defaults and a test
// overrides just the server, username and port. Without a port the key is set to an explicit null.
njson config_json(std::string server, std::optional<std::uint16_t> port = std::nullopt) {
  njson c = njson::parse(json::to_text(SipConfig{}));
  c["server"] = std::move(server);
  c["username"] = "100";
  c["port"] = port ? njson(*port) : njson(nullptr);
  return c;
}

// The password is JSON rather than a string so that a test can send null, which the commands treat
// differently from real text.
njson input(std::string label, njson config, njson password, bool enabled = false) {
  return {{"label", std::move(label)}, {"config", std::move(config)}, {"password", std::move(password)},
          {"enabled", enabled}};
}

class SipCommands : public ::testing::Test {
 protected:
  // The expected messages are English literals, so the language has to be set before each test
  // body runs.
  void SetUp() override { ui_language_set(UiLanguage::En); }
  // Counts straight from the database, not through a command, so a refused command that still left
  // a row behind would be noticed.
  std::size_t rows() { return db_sip_accounts_list(*w.state->db).value().size(); }
  // Puts a carrier row directly into the database, because saving with a null id creates a generic
  // connection. It uses EXPECT_TRUE since the ASSERT macros can't be used in a function that
  // returns a value; after a failed insert the test goes on with an empty account and a recorded
  // failure.
  SipAccount carrier(SipAccountKind kind, SipConfig config) {
    auto a = db_sip_account_insert_carrier(*w.state->db, kind, config);
    EXPECT_TRUE(a.ok());
    return a.ok() ? a.value() : SipAccount{};
  }
  // GoogleTest builds a new fixture for each test, so rows, secrets and change notices are counted
  // from a fresh World.
  World w;
};

TEST_F(SipCommands, ANewConnectionNeedsAPassword) {
  // With a null id there is no stored password to fall back on, so saving and testing must both
  // refuse.
  for (const char* cmd : {"sip_account_save", "sip_account_test"}) {
    // Blanks, null and a masked text all count as no password. If the mask were accepted, its
    // bullets would be stored as the password.
    for (const njson& pw : {njson("   "), njson(nullptr), njson("••••1234")}) {
      SCOPED_TRACE(std::string(cmd) + " " + pw.dump());
      EXPECT_EQ(w.run(cmd, {{"id", nullptr}, {"input", input("Birou", config_json("sip.example.com"), pw)}}),
                (njson{{"code", "invalid_input"}, {"message", "Enter the SIP account password."}}));
    }
  }
  // After six refused calls (two commands, three passwords each) there is still no row and no
  // change notice.
  EXPECT_EQ(rows(), 0u);
  EXPECT_TRUE(w.data_changed().empty());
}

TEST_F(SipCommands, SaveCreatesAndKeepsTheStoredPassword) {
  const njson created =
      w.run("sip_account_save", {{"id", nullptr}, {"input", input("  Birou  ", config_json("sip.example.com"), " secret-pw-1 ")}});
  // A failed command answers with an object holding `code`. The test must stop here in that case,
  // since reading a missing key such as `id` from a const JSON object is undefined.
  ASSERT_FALSE(created.contains("code")) << created.dump();
  const std::string id = created["id"];
  EXPECT_EQ(created["kind"], "generic");
  EXPECT_EQ(created["label"], "Birou");
  // The mask is four bullets and the last four characters of the trimmed password: "secret-pw-1"
  // ends in "pw-1".
  EXPECT_EQ(created["password_masked"], "••••pw-1");
  EXPECT_EQ(created["status"]["state"], "disabled");
  EXPECT_EQ(w.secret(sip_password_key(id)), "secret-pw-1");  // trimmed
  // One save gives exactly one notice, and its id is null even though the account has an id.
  EXPECT_EQ(w.data_changed(), (std::vector<njson>{{{"entity", "numbers"}, {"id", nullptr}}}));
  // The mask the page shows, or blanks, keep the stored password.
  for (const njson& pw : {njson("••••pw-1"), njson("  "), njson(nullptr)}) {
    // Passing the id makes this an update: the label changes while the secret stays as it was.
    const njson saved = w.run("sip_account_save", {{"id", id}, {"input", input("Birou 2", config_json("sip.example.com"), pw)}});
    EXPECT_EQ(saved["label"], "Birou 2");
    EXPECT_EQ(w.secret(sip_password_key(id)), "secret-pw-1");
  }
  EXPECT_EQ(rows(), 1u);
  // A refused configuration writes nothing.
  const njson bad = w.run("sip_account_save", {{"id", id}, {"input", input("Birou 3", config_json(""), "new-password")}});
  // The empty server causes the refusal. The call also carried a new label and a new password, so
  // the next two checks would catch a save that wrote one of them before validating.
  EXPECT_EQ(bad["code"], "invalid_input");
  EXPECT_EQ(db_sip_account_get(*w.state->db, id).value().label, "Birou 2");
  EXPECT_EQ(w.secret(sip_password_key(id)), "secret-pw-1");
  // An unknown id.
  EXPECT_EQ(w.run("sip_account_save", {{"id", "nope"}, {"input", input("x", config_json("sip.example.com"), "pw")}})["code"],
            "not_found");
}

TEST_F(SipCommands, TheManagedCarrierConnectionsAreRefused) {
  // One configuration serves both carriers, because the refusal depends on the account's kind.
  SipConfig config;
  config.server = "sip.telnyx.com";
  const SipAccount telnyx = carrier(SipAccountKind::telnyx, config);
  const SipAccount zadarma = carrier(SipAccountKind::zadarma, config);
  // Server, username and password are all filled in, so the refusal can't be put down to a missing
  // field.
  EXPECT_EQ(w.run("sip_account_save", {{"id", telnyx.id}, {"input", input("x", config_json("evil.example"), "pw-123456")}}),
            (njson{{"code", "invalid_input"},
                   {"message", "The app manages the Telnyx connection: use “Reconnect” or “Disconnect” on Telnyx."}}));
  EXPECT_EQ(w.run("sip_account_save", {{"id", zadarma.id}, {"input", input("x", config_json("evil.example"), "pw-123456")}})["message"],
            "The app manages the Zadarma connection: use “Reconnect” or “Disconnect” on Zadarma.");
  // The whole record is compared, so a change to any compared field would show; the secret is
  // checked apart from it.
  EXPECT_EQ(db_sip_account_get(*w.state->db, telnyx.id).value(), telnyx);
  EXPECT_EQ(w.secret(sip_password_key(telnyx.id)), std::nullopt);
  EXPECT_TRUE(w.data_changed().empty());
}

TEST_F(SipCommands, TheTwilioConnectionTakesOnlyTheUsersChoices) {
  SipConfig stored = telephony::twilio_sip_default_config();
  stored.server = "corvane-1234.sip.twilio.com";
  stored.twilio_edge = "dublin";
  TwilioSipResources resources;
  // The domain is kept among the carrier resources as well as in `server`. The expected server
  // further down is worked out from this same domain.
  resources.domain_name = "corvane-1234.sip.twilio.com";
  stored.twilio = resources;
  const SipAccount twilio = carrier(SipAccountKind::twilio, stored);
  // The typed configuration begins as a copy of the stored one, so the fields set below are the
  // only differences the merge has to judge.
  njson typed = njson::parse(json::to_text(stored));
  typed["server"] = "evil.example";
  typed["port"] = 5099;
  typed["username"] = "someone";
  typed["max_calls"] = 2;
  typed["twilio_edge"] = "mars";
  // A null password is accepted here although the test has stored none, unlike for a new
  // connection.
  njson saved = w.run("sip_account_save", {{"id", twilio.id}, {"input", input("Twilio", typed, nullptr)}});
  ASSERT_FALSE(saved.contains("code")) << saved.dump();
  EXPECT_EQ(saved["config"]["max_calls"], 2);
  EXPECT_EQ(saved["config"]["twilio_edge"], "dublin");  // not an edge: the stored one stays
  // The typed "someone" and 5099 are dropped without an error; a field the user may not choose
  // doesn't make the save fail.
  EXPECT_EQ(saved["config"]["username"], "corvane");
  EXPECT_EQ(saved["config"]["port"], nullptr);
  EXPECT_NE(saved["config"]["server"], "evil.example");

  // Now the edge is a known one, so it is taken, and the server and proxy have to change with the
  // edge and transport.
  typed["twilio_edge"] = "frankfurt";
  typed["transport"] = "tls";
  saved = w.run("sip_account_save", {{"id", twilio.id}, {"input", input("Twilio", typed, nullptr)}});
  // The expected values come from the provisioning helper, so this checks that saving passes it
  // the stored domain with the newly chosen edge and transport. A missing proxy must appear as
  // null.
  const auto want = telephony::provision::twilio_sip_server_for("corvane-1234.sip.twilio.com", "frankfurt", SipTransport::tls);
  EXPECT_EQ(saved["config"]["twilio_edge"], "frankfurt");
  EXPECT_EQ(saved["config"]["server"], want.server);
  EXPECT_EQ(saved["config"]["outbound_proxy"], want.outbound_proxy ? njson(*want.outbound_proxy) : njson(nullptr));
}

// sip_account_test against a registrar that refuses every REGISTER: the
// refusal shows the configuration reached the registrar.
class SipAccountTest : public SipCommands {
 protected:
  // A free port is picked for each fixture, so tests must read it from `registrar.port()` and put
  // it in the configuration they want used.
  SipAccountTest() : registrar(std::string("reg_forbidden"), peers::free_port(), 1) {}
  peers::Sipp registrar;
};

TEST_F(SipAccountTest, ACarrierConnectionIsTestedAsStored) {
  // Only the stored configuration leads to the loopback registrar; the typed one has an empty
  // server.
  SipConfig stored = telephony::twilio_sip_default_config();
  stored.server = "127.0.0.1";
  stored.port = registrar.port();
  const SipAccount twilio = carrier(SipAccountKind::twilio, stored);
  // The typed configuration would not even validate.
  const njson r = w.run("sip_account_test", {{"id", twilio.id}, {"input", input("Twilio", config_json(""), nullptr)}});
  ASSERT_FALSE(r.contains("code")) << r.dump();
  // A refused registration is a valid test result with `ok` false, not a command error, which is
  // why `code` must be absent above.
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["status_code"], 403);
  EXPECT_EQ(rows(), 1u);
  EXPECT_TRUE(w.data_changed().empty());
}

TEST_F(SipAccountTest, AGenericConnectionIsTestedAsTyped) {
  // The stored configuration has an empty server, so the 403 below can come only from the typed
  // server and port.
  auto stored = db_sip_account_insert(*w.state->db, "Birou", true, SipConfig{});
  ASSERT_TRUE(stored.ok());
  // No stored password and none given: the test runs with an empty one.
  const njson r = w.run("sip_account_test",
                        {{"id", stored->id}, {"input", input("Birou", config_json("127.0.0.1", registrar.port()), nullptr)}});
  ASSERT_FALSE(r.contains("code")) << r.dump();
  EXPECT_EQ(r["status_code"], 403);
  // Nothing was stored by the test.
  EXPECT_EQ(db_sip_account_get(*w.state->db, stored->id).value().config.server, "");
}

}  // namespace
}  // namespace corvane::sip
