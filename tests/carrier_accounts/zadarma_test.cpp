// The Zadarma number import, disconnect and fallback update against the
// fake Zadarma API.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "carrier_accounts/zadarma_world.hpp"
#include "db/module_keys.hpp"
#include "db/numbers.hpp"
#include "db/settings.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/zadarma/api.hpp"
#include "telephony/zadarma/routing.hpp"

namespace corvane::zadarma {
namespace {

// Runs the Zadarma import, disconnect and number update commands against a fake carrier and checks
// the answer, the requests sent and what stays in the database. Numbers are set up either by the
// import command, which also saves the previous SIP id, or by db_zadarma_number_import, which
// writes only the row. Tests that use the second way add the saved id themselves when the
// disconnect should have something to restore. This guard keeps messages in English for one scope
// and then sets Romanian, so it must be alive while checked text is produced.
struct En {
  En() { ui_language_set(UiLanguage::En); }
  ~En() { ui_language_set(UiLanguage::Ro); }
};

TEST(ZadarmaImport, RefusalsComeBeforeAnyRequest) {
  {
    // No API keys are stored, which is reported ahead of a missing login.
    ZadarmaWorld z(njson::array(), false);
    En en;
    EXPECT_EQ(z.w.run("zadarma_import_number", {{"id", "x"}}),
              (njson{{"code", "missing_key"},
                     {"message", "The Zadarma account isn't connected. Connect it in Numbers & SIP."}}));
  }
  {
    // The keys are there but the login is empty, so there is nothing to route a number to.
    ZadarmaWorld z(njson::array(), true, "");
    En en;
    EXPECT_EQ(z.w.run("zadarma_import_number", {{"id", "x"}}),
              (njson{{"code", "invalid_input"},
                     {"message", "The Zadarma connection isn't ready: click “Reconnect” on Zadarma in Numbers & SIP."}}));
    EXPECT_TRUE(z.fake.requests().empty());
  }
  ZadarmaWorld z(njson::array({zadarma_number("40312345678", "555111")}));
  En en;
  // Writes the row directly, so the command meets a number that is already stored and refuses it
  // without a request.
  ASSERT_TRUE(db::db_zadarma_number_import(*z.w.state->db, "40312345678", z.account_id).ok());
  EXPECT_EQ(z.w.run("zadarma_import_number", {{"id", "40312345678"}}),
            (njson{{"code", "conflict"}, {"message", "The number is already in the app."}}));
  EXPECT_TRUE(z.fake.requests().empty());
  // This refusal needs the carrier's own list, so it is checked after the one on the empty request
  // log.
  EXPECT_EQ(z.w.run("zadarma_import_number", {{"id", "40399"}})["message"],
            "The number 40399 is no longer in the Zadarma account.");
}

TEST(ZadarmaImport, RoutesTheNumberToTheLoginAndKeepsItsSipId) {
  ZadarmaWorld z(njson::array({zadarma_number("40312345678", "555111")}));
  // The spaces around the id are trimmed before it is looked up.
  const njson out = z.w.run("zadarma_import_number", {{"id", " 40312345678 "}});
  // The stored sid is the carrier's number with a "zadarma:" prefix; the settings keys are built
  // from this form.
  ASSERT_EQ(out.value("sid", ""), "zadarma:40312345678") << out.dump();
  EXPECT_EQ(out["e164"], "+40312345678");
  EXPECT_EQ(out["status"], "unassigned");
  const auto puts = z.sent("PUT");
  ASSERT_EQ(puts.size(), 1u);
  // The body is compared as exact text, so the order of the parameters matters too. 100200 is the
  // login the number is routed to.
  EXPECT_EQ(puts[0]["body"], "format=json&number=40312345678&sip_id=100200");
  // The SIP id the number had before is kept for the disconnect to restore.
  EXPECT_EQ(z.setting(db::keys::zadarma_prev_sip_key("zadarma:40312345678")), "\"555111\"");
  EXPECT_EQ(z.fake.state()["numbers"][0]["sip"], "100200");
}

TEST(ZadarmaImport, TakesTheSharedFallbackAndASameNumberElsewhereConflicts) {
  En en;
  // The first number is already on the login. The second is written with a leading 00 to test that
  // numbers are compared in one form.
  ZadarmaWorld z(njson::array({zadarma_number("40312345678", "100200"), zadarma_number("0040313333333", "1")}));
  auto first = db::db_zadarma_number_import(*z.w.state->db, "40311111111", z.account_id);
  auto second = db::db_zadarma_number_import(*z.w.state->db, "40322222222", z.account_id);
  ASSERT_TRUE(first.ok() && second.ok());
  // Only the second stored number gets a fallback, so the import has to look past the first, which
  // has none.
  ASSERT_TRUE(db::db_number_fallback_set(*z.w.state->db, second->id, "+40721000000").ok());
  const njson out = z.w.run("zadarma_import_number", {{"id", "40312345678"}});
  EXPECT_EQ(out["fallback_number"], "+40721000000") << out.dump();
  EXPECT_TRUE(z.sent("PUT").size() <= 1u);  // already on the login: no SIP id change
  // No previous id is saved, because the number did not move.
  EXPECT_EQ(z.setting(db::keys::zadarma_prev_sip_key("zadarma:40312345678")), std::nullopt);

  // The same number exists as a plain SIP number. 0040313333333 normalises to +40313333333, so the
  // import has to find it and refuse.
  ASSERT_TRUE(db::db_sip_number_add(*z.w.state->db, z.account_id, "+40313333333", "").ok());
  EXPECT_EQ(z.w.run("zadarma_import_number", {{"id", "0040313333333"}})["code"], "conflict");
}

TEST(ZadarmaDisconnect, WithNothingStoredOnlyTheLocalStep) {
  En en;
  ZadarmaWorld z(njson::array(), false, "");
  // Makes sure no account row is left, so that only the local step has anything to report.
  sip::db_sip_account_delete(*z.w.state->db, z.account_id);
  EXPECT_EQ(z.w.run("zadarma_disconnect"),
            njson::parse(R"({"ok":true,"steps":[{"key":"local","label":"App","ok":true,)"
                         R"("detail":"the Zadarma connection and numbers were removed"}]})"));
  EXPECT_TRUE(z.fake.requests().empty());
}

TEST(ZadarmaDisconnect, GivesTheNumbersBackAndRemovesEverything) {
  En en;
  ZadarmaWorld z(njson::array({zadarma_number("40312345678", "555111")}));
  // Uses the real import, so the previous SIP id is saved by the command and not by the test.
  ASSERT_EQ(z.w.run("zadarma_import_number", {{"id", "40312345678"}}).value("sid", ""), "zadarma:40312345678");
  EXPECT_EQ(z.w.run("zadarma_disconnect"),
            njson::parse(R"({"ok":true,"steps":[)"
                         R"({"key":"numbers","label":"Numbers","ok":true,"detail":"1 released in Zadarma"},)"
                         R"({"key":"local","label":"App","ok":true,"detail":"the Zadarma connection and numbers were removed"}]})"));
  // The number is back on the id it had before the import, not just taken off the login.
  EXPECT_EQ(z.fake.state()["numbers"][0]["sip"], "555111");
  EXPECT_TRUE(db::db_numbers_zadarma(*z.w.state->db)->empty());
  EXPECT_FALSE(sip::db_sip_account_zadarma(*z.w.state->db).value().has_value());
  EXPECT_EQ(z.setting(db::keys::zadarma_prev_sip_key("zadarma:40312345678")), std::nullopt);
  // Zadarma uses a key and a secret, and both have to be removed.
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
    // The guard lasts for one loop round, so the database lock is free again before the disconnect
    // runs. The saved id is what makes the disconnect try a restore, and so lets the PUT fail.
    auto g = z.w.state->db->lock();
    ASSERT_TRUE(db::settings_private_put(g->conn(), db::keys::zadarma_prev_sip_key(number->sid), "\"555111\"").ok());
  }
  const njson out = z.w.run("zadarma_disconnect");
  EXPECT_EQ(out["ok"], false) << out.dump();
  ASSERT_EQ(out["steps"].size(), 2u);
  const std::string detail = out["steps"][0]["detail"];
  // Failures are listed as "number: reason" and joined by "; ", in the order the numbers were
  // imported.
  EXPECT_TRUE(detail.starts_with("+40311111111: ")) << detail;
  EXPECT_NE(detail.find("; +40322222222: "), std::string::npos) << detail;
  // A failed restore does not keep the local rows.
  EXPECT_TRUE(db::db_numbers_zadarma(*z.w.state->db)->empty());
}

TEST(ZadarmaDisconnect, TheSavedRedirectionIsPutBackOrReportedAndGoesEitherWay) {
  // `routes` overrides the fake's answers; an empty list leaves it working normally. `ok` is
  // expected both for the step and for the whole answer.
  struct Case {
    const char* name;
    njson routes;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"put back", njson::array(), true},
      {"refused",
       njson::array({provider_commands_test::route("PUT", "/v1/sip/redirection/", {{"status", 500}})}), false},
  };
  for (const auto& c : cases) {
    En en;
    ZadarmaWorld z(njson::array(), true, "100200", c.routes);
    // The state before the app changed the login's forwarding: on, for unanswered calls, to a
    // phone number.
    const SavedRedirection saved{"100200", Redirection{"on", "noanswer", "phone", "40700000001"}, std::nullopt};
    ASSERT_TRUE(db_zadarma_prev_redirection_set(*z.w.state->db, saved).ok());
    const njson out = z.w.run("zadarma_disconnect");
    ASSERT_EQ(out["steps"].size(), 2u) << c.name << out.dump();
    // No numbers are stored, so there is no numbers step and the redirection comes first.
    const njson& step = out["steps"][0];
    EXPECT_EQ(step["key"], "redirection") << c.name;
    EXPECT_EQ(step["label"], "Call forwarding in Zadarma");
    EXPECT_EQ(step["ok"], c.ok) << c.name;
    EXPECT_EQ(out["ok"], c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(step["detail"], "put back as it was");
      // The fake keeps redirections by SIP login, so the one for 100200 is read back.
      const njson back = z.fake.state()["sip_redirection"]["100200"];
      EXPECT_EQ(back["destination_value"], "40700000001") << back.dump();
      EXPECT_EQ(back["status"], "on");
    } else {
      EXPECT_FALSE(step["detail"].get<std::string>().empty());
    }
    // The saved state is deleted even when the carrier refused it, so it cannot be applied to a
    // later connection.
    EXPECT_EQ(z.setting(db::keys::kZadarmaPrevRedirection), std::nullopt) << c.name;
    EXPECT_EQ(out["steps"][1]["key"], "local");
  }
}

TEST(ZadarmaDisconnect, UnreadableKeysAreTheKeyStepAndTheLocalRemovalStillHappens) {
  En en;
  ZadarmaWorld z(njson::array({zadarma_number("40312345678", "100200")}));
  auto number = db::db_zadarma_number_import(*z.w.state->db, "40312345678", z.account_id);
  ASSERT_TRUE(number.ok());
  {
    auto g = z.w.state->db->lock();
    ASSERT_TRUE(db::settings_private_put(g->conn(), db::keys::zadarma_prev_sip_key(number->sid), "\"555111\"").ok());
  }
  // One failed vault read is enough: without the keys no request to the carrier can be signed.
  z.w.vault_unreadable_once();
  const njson out = z.w.run("zadarma_disconnect");
  ASSERT_EQ(out["steps"].size(), 2u) << out.dump();
  EXPECT_EQ(out["steps"][0]["key"], "key");
  EXPECT_EQ(out["steps"][0]["label"], "API keys");
  EXPECT_EQ(out["steps"][0]["ok"], false);
  EXPECT_EQ(out["steps"][1]["key"], "local");
  EXPECT_EQ(out["ok"], false);
  EXPECT_TRUE(z.fake.requests().empty());
  EXPECT_TRUE(db::db_numbers_zadarma(*z.w.state->db)->empty());
  // The saved id goes with the number, although it was never given back.
  EXPECT_EQ(z.setting(db::keys::zadarma_prev_sip_key(number->sid)), std::nullopt);
  // Still on the login, which shows that the restore to 555111 was not attempted.
  EXPECT_EQ(z.fake.state()["numbers"][0]["sip"], "100200");
}

TEST(NumberUpdate, AZadarmaFallbackIsCopiedToEveryZadarmaNumber) {
  ZadarmaWorld z(njson::array());
  std::vector<std::string> ids;
  for (const char* n : {"40311111111", "40322222222", "40333333333"}) {
    auto number = db::db_zadarma_number_import(*z.w.state->db, n, z.account_id);
    ASSERT_TRUE(number.ok());
    ids.push_back(number->id);
  }
  // The middle number is patched, so the copy has to reach rows both before and after it.
  const njson out = z.w.run("number_update", {{"id", ids[1]}, {"patch", {{"fallback_number", "+40721000000"}}}});
  EXPECT_EQ(out["fallback_number"], "+40721000000") << out.dump();
  for (const auto& id : ids) EXPECT_EQ(db::db_number_get(*z.w.state->db, id)->fallback_number, "+40721000000");
  const auto changed = z.w.data_changed();
  // Two events: a null id first, since all the Zadarma rows changed, then the edited number's own
  // id.
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_TRUE(changed[0]["id"].is_null());
  EXPECT_EQ(changed[1]["id"], ids[1]);
}

}  // namespace
}  // namespace corvane::zadarma
