/*
 * Sets up a connected Twilio account against a local fake and lets a test compare three views of
 * one connection: the command's report, the stored records and the fake's own state. The
 * constructor sends all Twilio traffic to the fake, then stores the account and imports the number
 * that connect() moves by default. After a run, held() lists what exists at the fake and
 * recorded() what the database remembers, in the same shape, so equality means nothing was lost or
 * left over.
 */
#pragma once
// The Twilio SIP provisioning tests' world: the fake Twilio as the REST,
// Serverless and upload bases, the account "Test Co" connected, one
// imported number bound to a TwiML application, the interface in English,
// and what the fake holds compared with what the account recorded.
#include <gtest/gtest.h>

#include "db/numbers.hpp"
#include "i18n/language.hpp"
#include "telephony/sip/store.hpp"
#include "twilio_rest/twilio_world.hpp"

namespace corvane::twilio_test {

inline constexpr const char* kTwimlApp = "AP00000000000000000000000000000001";

// Keys in extra replace whole top-level entries of the file, so a test that passes its own
// "numbers" loses the one bound here.
inline njson test_co_file(njson extra = njson::object()) {
  njson file = account_file(njson::array({njson{{"sid", kPn1},
                                                {"phone_number", "+40311111111"},
                                                {"voice_url", "https://old.example/voice"},
                                                {"voice_method", "POST"},
                                                {"voice_application_sid", kTwimlApp}}}));
  file["friendly_name"] = "Test Co";
  file.update(extra);
  return file;
}

class ProvisionWorld {
 public:
  explicit ProvisionWorld(njson routes = njson::array(), njson extra = njson::object())
      : fake(test_co_file(std::move(extra)), std::move(routes)) {
    ui_language_set(UiLanguage::En);
    point_at(w, fake);
    put_setting(w, "twilio.serverless_base", fake.base());
    put_setting(w, "twilio.serverless_upload_base", fake.base());
    store_account(w);
    number = import_number(w, kPn1, "+40311111111");
  }
  // The constructor switched the process to English, so the end of the world puts Romanian back
  // for the tests that follow.
  ~ProvisionWorld() { ui_language_set(UiLanguage::Ro); }

  // The edge is sent with spaces and a capital letter, so a connection that ends up on "dublin"
  // shows that the text was tidied on the way.
  njson connect(std::vector<std::string> ids) {
    return w.run("twilio_sip_connect",
                 {{"request", {{"edge", " Dublin "}, {"transport", "udp"}, {"number_ids", std::move(ids)}}}});
  }
  njson connect() { return connect({number.id}); }
  // A failed read marks the test as failed and then looks like a missing account, so the caller
  // can carry on without a crash.
  std::optional<sip::SipAccount> account() {
    auto a = sip::db_sip_account_twilio(*w.state->db);
    EXPECT_TRUE(a.ok());
    return a.ok() ? a.value() : std::nullopt;
  }
  numbers::NumberRecord stored_number() {
    auto n = db::db_number_get_locked(*w.state->db, number.id);
    EXPECT_TRUE(n.ok());
    return n.ok() ? n.value() : numbers::NumberRecord{};
  }
  // "METHOD path" of every request from the `from`-th on.
  std::vector<std::string> requests(std::size_t from = 0) {
    std::vector<std::string> out;
    std::size_t i = 0;
    for (auto& r : fake.requests()) {
      // Entries without a method are skipped before counting. Take `from` from the size of an
      // earlier requests() result, since the fake's raw list can be longer.
      if (!r.contains("method")) continue;
      if (i++ >= from) out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    }
    return out;
  }
  // What the fake holds that the application made, by kind: SIDs sorted.
  njson held() {
    const njson s = fake.state();
    njson out = {{"lists", njson::array()}, {"credentials", njson::array()}, {"domains", njson::array()},
                 {"mappings", njson::array()}, {"services", njson::array()}, {"environments", njson::array()},
                 {"functions", njson::array()}};
    // Each missing branch falls back to an empty object, so a fake that was never provisioned
    // gives seven empty arrays instead of an error.
    const njson sip = s.value("sip", njson::object());
    const njson lists = sip.value("credential_lists", njson::object());
    const njson domains = sip.value("domains", njson::object());
    const njson services = s.value("serverless", njson::object()).value("services", njson::object());
    for (auto& [cl, l] : lists.items()) {
      out["lists"].push_back(cl);
      for (auto& [cr, c] : l["credentials"].items()) out["credentials"].push_back(cr);
    }
    for (auto& [sd, d] : domains.items()) {
      out["domains"].push_back(sd);
      for (auto& m : d["mappings"]) out["mappings"].push_back(m);
    }
    for (auto& [zs, svc] : services.items()) {
      out["services"].push_back(zs);
      for (auto& [ze, e] : svc["environments"].items()) out["environments"].push_back(ze);
      for (auto& [zh, f] : svc["functions"].items()) out["functions"].push_back(zh);
    }
    return out;
  }
  // The same taken from the account's record.
  njson recorded() {
    // The keys must stay the same as in held(), because tests compare the two with ==. An account
    // without resources gives the same empty arrays.
    njson out = {{"lists", njson::array()}, {"credentials", njson::array()}, {"domains", njson::array()},
                 {"mappings", njson::array()}, {"services", njson::array()}, {"environments", njson::array()},
                 {"functions", njson::array()}};
    auto a = account();
    if (!a || !a->config.twilio) return out;
    const auto& r = *a->config.twilio;
    // The record has room for one SID of each kind. If a repeated connect left a second domain at
    // the fake, held() would list two against one here and the comparison would fail.
    auto add = [&](const char* k, const std::optional<std::string>& v) {
      if (v) out[k].push_back(*v);
    };
    add("lists", r.credential_list_sid);
    add("credentials", r.credential_sid);
    add("domains", r.domain_sid);
    add("mappings", r.registration_mapping_sid);
    add("services", r.service_sid);
    add("environments", r.environment_sid);
    add("functions", r.function_sid);
    return out;
  }

  World w;
  TwilioFake fake;
  numbers::NumberRecord number;
};

// Reduces a report to [key, ok, detail] triples and leaves the label out. The report is const, so
// [] can't add a missing key: every step has to carry all three.
inline njson step_details(const njson& report) {
  njson out = njson::array();
  for (auto& s : report["steps"]) out.push_back({s["key"], s["ok"], s["detail"]});
  return out;
}

}  // namespace corvane::twilio_test
