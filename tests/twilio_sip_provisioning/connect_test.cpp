// Connecting Twilio over SIP against the fake: a clean run and a run that
// finds everything in place, a run stopped at each stage (a Twilio error
// or a failed save) and run again, which ends like a clean run with the
// fake holding nothing the account does not record, and the edge cases of
// each stage.
#include <gtest/gtest.h>

#include <regex>

#include "secrets/vault.hpp"
#include "telephony/sip/provision/connect.hpp"
#include "telephony/sip/provision/function.hpp"
#include "telephony/sip/provision/helpers.hpp"
#include "telephony/twilio_sip.hpp"
#include "twilio_sip_provisioning/provision_world.hpp"

namespace corvane::twilio_test {
namespace {

using provider_commands_test::route;

// Connects the world's Twilio account through ProvisionWorld and compares three records of the
// outcome: the step report that comes back, the state of the fake, and the account stored by the
// application. The central check is that held(), read from the fake, equals recorded(), read from
// the application, after failed runs as well as good ones. Failures are aimed at exact request
// paths before the resources exist, which works because the expected sids count up in creation
// order across all kinds. Each test, and each pass of a table, builds its own world, so that count
// starts again at 1.
std::string sid(const char* prefix, int n) {
  char buf[64];
  // The number is padded with zeros to 32 lower-case hex digits: sid("CL", 1) is CL, 31 zeros and
  // a 1, 34 characters in all, which fits the buffer.
  std::snprintf(buf, sizeof buf, "%s%032x", prefix, n);
  return buf;
}
std::string account_path(std::string rest) { return std::string("/2010-04-01/Accounts/") + kSid + rest; }
// "once" makes the route answer a single request. The first connect meets the error, and the
// repeated one gets through to the fake's own handling of the same path.
njson twilio_500() { return {{"status", 500}, {"json", {{"code", 20500}, {"message", "Internal Server Error"}}}, {"once", true}}; }

// Each detail is a triple of key, ok and text. The size is asserted before the loop because the
// loop indexes details by the length of want. A failed ASSERT here leaves only this helper, and
// the calling test goes on.
void expect_matches(const njson& details, const std::vector<std::tuple<std::string, bool, std::string>>& want) {
  ASSERT_EQ(details.size(), want.size()) << details.dump();
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& [key, ok, pattern] = want[i];
    EXPECT_EQ(details[i][0], key) << details.dump();
    EXPECT_EQ(details[i][1], ok) << details[i].dump();
    // regex_match needs the whole text to fit, so extra words fail the check, and literal dots and
    // parentheses in the patterns have to be escaped.
    EXPECT_TRUE(std::regex_match(details[i][2].get<std::string>(), std::regex(pattern))) << details[i].dump();
  }
}

TEST(TwilioSipConnect, ACleanRunThenARunThatFindsEverythingInPlace) {
  ProvisionWorld p;
  const njson first = p.connect();
  ASSERT_EQ(first["ok"], true) << first.dump();
  expect_matches(step_details(first), {{"account", true, "“Test Co” verified"},
                                       {"credential_list", true, "created \\(CL[0-9a-f]{32}\\)"},
                                       {"credential", true, "user “corvane” created"},
                                       {"domain", true, "created \\(corvane-[0-9a-f]{6}\\.sip\\.twilio\\.com\\)"},
                                       {"mapping", true, "the list is mapped for registration"},
                                       {"function", true, "published at https://corvane-[0-9a-f]{6}-1000\\.twil\\.io/corvane"},
                                       {"numbers", true, "1 number on SIP"}});
  EXPECT_EQ(first["steps"][5]["label"], "Twilio function (TwiML)");
  EXPECT_EQ(p.held(), p.recorded());

  // A copy taken after the first run. The ids in r therefore stay those of the first run, and the
  // second report below is compared with them.
  const auto a = p.account().value();
  const auto& r = *a.config.twilio;
  EXPECT_TRUE(a.enabled);
  // "corvane-" and six hex digits make 14 characters. With corvane-0a1b2c.sip.twilio.com as the
  // domain, the server has to be corvane-0a1b2c.sip.dublin.twilio.com, which puts the edge between
  // the name and the rest.
  EXPECT_EQ(a.config.server, r.domain_name->substr(0, 14) + ".sip.dublin.twilio.com");
  EXPECT_FALSE(a.config.outbound_proxy);
  EXPECT_EQ(a.config.twilio_edge, "dublin");
  const njson state = p.fake.state();
  const njson cred = state["sip"]["credential_lists"][*r.credential_list_sid]["credentials"][*r.credential_sid];
  EXPECT_EQ(cred["username"], "corvane");
  // The password is kept in the vault under a key made from the account id, and the copy at Twilio
  // must be the same text or registration would be refused.
  const auto password = p.w.secret(sip::sip_password_key(a.id));
  ASSERT_TRUE(password);
  EXPECT_EQ(password->size(), 24u);
  EXPECT_EQ(cred["password"], *password);
  EXPECT_TRUE(state["sip"]["domains"][*r.domain_sid]["sip_registration"].get<bool>());
  EXPECT_EQ(state["numbers"][0]["voice_url"], "https://" + *r.function_domain + "/corvane");
  // Twilio ignores a number's voice URL while an application sid is set, so setting the URL alone
  // would not move the calls; the sid has to be emptied too.
  EXPECT_EQ(state["numbers"][0]["voice_application_sid"], "");
  EXPECT_EQ(p.stored_number().route, NumberRoute::sip);
  EXPECT_EQ(p.stored_number().sip_account_id, a.id);
  EXPECT_EQ(njson::parse(json::to_text(p.w.state->twilio_sip_last_report.get().value())), first);
  EXPECT_EQ(p.w.data_changed().back(), (njson{{"entity", "numbers"}, {"id", nullptr}}));

  // The position in the request log where the second run begins, so that the counts below leave
  // out what the first run sent.
  const std::size_t before = p.requests().size();
  const njson second = p.connect();
  ASSERT_EQ(second["ok"], true) << second.dump();
  expect_matches(step_details(second), {{"account", true, "“Test Co” verified"},
                                        {"credential_list", true, "reused \\(" + *r.credential_list_sid + "\\)"},
                                        {"credential", true, "user “corvane”, password updated"},
                                        {"domain", true, "reused \\(" + *r.domain_name + "\\)"},
                                        {"mapping", true, "the list is mapped for registration"},
                                        {"function", true, "already published \\(https://" + *r.function_domain + "/corvane\\)"},
                                        {"numbers", true, "1 number on SIP"}});
  // An unchanged function may cost one Serverless request, and nothing may be created again. The
  // three ".json" endings are matched for any method, so listing those collections would count as
  // well. The mapping requests end in CredentialListMappings.json, which matches none of the
  // endings.
  std::size_t serverless = 0, creations = 0;
  for (const auto& line : p.requests(before)) {
    serverless += line.find(" /v1/") != std::string::npos;
    creations += line.ends_with("CredentialLists.json") || line.ends_with("/Credentials.json") ||
                 line.ends_with("Domains.json") || line == "POST /v1/Services";
  }
  EXPECT_EQ(serverless, 1u);
  EXPECT_EQ(creations, 0u);
  EXPECT_EQ(p.held(), p.recorded());
  // The second report says "password updated", yet the value sent is the one already in the vault,
  // so a phone registered with it keeps working.
  EXPECT_EQ(p.fake.state()["sip"]["credential_lists"][*r.credential_list_sid]["credentials"][*r.credential_sid]["password"],
            *password);
}

// One failure in the first run: a Twilio error on a request, or a save
// that the database refuses once the named field is about to be recorded.
struct StageFailure {
  std::string name;
  // The key of the step that must come last in the report. It can differ from the case's name:
  // "local account" fails under "account", and the service, environment, version and build cases
  // all fail under "function".
  std::string failed_key;
  std::string method, path;  // a Twilio error
  std::string trigger;       // a refused save
};

// The trigger refuses an update only if this one field changes, so earlier saves of the same row
// pass. IS NOT also compares nulls: going from null to a sid counts as a change, where <> would
// give null and the trigger would never fire. SQLite keeps a TEMP trigger on the connection that
// made it, so it has to be created through the application's own database handle.
std::string refuse_when_set(const std::string& field) {
  return "CREATE TEMP TRIGGER refuse BEFORE UPDATE ON sip_accounts WHEN json_extract(NEW.config, '$." + field +
         "') IS NOT json_extract(OLD.config, '$." + field + "') BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END";
}

TEST(TwilioSipConnect, ARunStoppedAtAnyStageIsFinishedByTheNextLeavingNothingUnrecorded) {
  // The list takes number 1, the credential 2, the domain 3, the service 4, the environment 5 and
  // the function 6. The mapping uses up no number because its sid is that of the list. A new
  // creation step in the connect would shift these numbers, and the routes below would no longer
  // match.
  const std::string zs = sid("ZS", 4);
  // The rows follow the order of the run. A "created" row fails the request itself, so the fake
  // gets no new resource. A "saved" row fails after the request has succeeded, when the fake holds
  // a resource that the account could not record; held() can then equal recorded() only if the
  // connect takes that resource back.
  const std::vector<StageFailure> cases = {
      {"account check", "account", "GET", account_path(".json"), ""},
      {"local account", "account", "", "",
       "CREATE TEMP TRIGGER refuse BEFORE INSERT ON sip_accounts BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"},
      {"list created", "credential_list", "POST", account_path("/SIP/CredentialLists.json"), ""},
      {"list saved", "credential_list", "", "", refuse_when_set("twilio.credential_list_sid")},
      {"credential created", "credential", "POST", account_path("/SIP/CredentialLists/" + sid("CL", 1) + "/Credentials.json"), ""},
      {"credential saved", "credential", "", "", refuse_when_set("twilio.credential_sid")},
      {"domain created", "domain", "POST", account_path("/SIP/Domains.json"), ""},
      {"domain saved", "domain", "", "", refuse_when_set("twilio.domain_sid")},
      {"mapping created", "mapping", "POST",
       account_path("/SIP/Domains/" + sid("SD", 3) + "/Auth/Registrations/CredentialListMappings.json"), ""},
      {"mapping saved", "mapping", "", "", refuse_when_set("twilio.registration_mapping_sid")},
      {"service created", "function", "POST", "/v1/Services", ""},
      {"service saved", "function", "", "", refuse_when_set("twilio.service_sid")},
      {"environment created", "function", "POST", "/v1/Services/" + zs + "/Environments", ""},
      {"environment saved", "function", "", "", refuse_when_set("twilio.environment_sid")},
      {"function created", "function", "POST", "/v1/Services/" + zs + "/Functions", ""},
      {"function saved", "function", "", "", refuse_when_set("twilio.function_sid")},
      {"version uploaded", "function", "POST", "/v1/Services/" + zs + "/Functions/" + sid("ZH", 6) + "/Versions", ""},
      {"build started", "function", "POST", "/v1/Services/" + zs + "/Builds", ""},
      {"deployment", "function", "POST", "/v1/Services/" + zs + "/Environments/" + sid("ZE", 5) + "/Deployments", ""},
      {"build saved", "function", "", "", refuse_when_set("twilio.build_sid")},
      {"server saved", "register", "", "", refuse_when_set("server")},
      {"number moved", "numbers", "POST", account_path(std::string("/IncomingPhoneNumbers/") + kPn1 + ".json"), ""},
  };
  for (const StageFailure& c : cases) {
    SCOPED_TRACE(c.name);
    ProvisionWorld p(c.method.empty() ? njson::array() : njson::array({route(c.method, c.path, twilio_500())}));
    if (!c.trigger.empty()) {
      // The guard lives in this block alone, so the lock is free again before the connect uses the
      // same database.
      auto g = p.w.state->db->lock();
      ASSERT_TRUE(g->conn().execute(c.trigger).ok());
    }
    const njson failed = p.connect();
    EXPECT_EQ(failed["ok"], false) << failed.dump();
    ASSERT_FALSE(failed["steps"].empty());
    const njson last = failed["steps"].back();
    // The server row ends on "register", a key that is not among the seven steps of a clean
    // report.
    EXPECT_EQ(last["key"], c.failed_key) << failed.dump();
    EXPECT_EQ(last["ok"], false);
    // All steps before the last succeeded, so the run stopped at its first failure and did not
    // carry on past it.
    for (std::size_t i = 0; i + 1 < failed["steps"].size(); ++i) EXPECT_EQ(failed["steps"][i]["ok"], true);
    if (!c.trigger.empty()) {
      EXPECT_NE(last["detail"].get<std::string>().find("disk I/O error"), std::string::npos) << last.dump();
      // The trigger would refuse the next run as well, so it is dropped here. The Twilio errors
      // need no such step, since their route answers once.
      auto g = p.w.state->db->lock();
      ASSERT_TRUE(g->conn().execute("DROP TRIGGER refuse").ok());
    } else {
      EXPECT_NE(last["detail"].get<std::string>().find("(Twilio code 20500)"), std::string::npos) << last.dump();
    }
    EXPECT_EQ(p.held(), p.recorded()) << "after the failed run";

    const njson again = p.connect();
    EXPECT_EQ(again["ok"], true) << again.dump();
    EXPECT_EQ(again["steps"].size(), 7u);
    EXPECT_EQ(again["steps"].back()["detail"], "1 number on SIP");
    EXPECT_EQ(p.held(), p.recorded());
    // Equality alone would also hold with two recorded resources of a kind. One of each shows that
    // the second run took up what the first had recorded.
    for (auto kind : {"lists", "credentials", "domains", "mappings", "services", "environments", "functions"})
      EXPECT_EQ(p.held()[kind].size(), 1u) << kind;
    EXPECT_EQ(p.stored_number().route, NumberRoute::sip);
    const auto a = p.account().value();
    // The digest of the source must have been recorded too, or the next connect would deploy the
    // function again.
    EXPECT_FALSE(telephony::provision::twilio_function_outdated(*a.config.twilio));
  }
}

TEST(TwilioSipConnectEdges, ASuspendedAccountStopsEverythingAndMakesNoAccount) {
  ProvisionWorld p(njson::array(), {{"status", "suspended"}});
  const njson r = p.connect();
  EXPECT_EQ(r["ok"], false);
  expect_matches(step_details(r), {{"account", false, "The Twilio account is suspended or out of credit \\(status: suspended\\)\\..*"}});
  // The account check is the single request sent: the status is judged before anything is created,
  // here or at Twilio.
  EXPECT_EQ(p.requests().size(), 1u);
  EXPECT_FALSE(p.account());
}

TEST(TwilioSipConnectEdges, NoFriendlyNameNoIdsAndAnUnknownId) {
  ProvisionWorld p(njson::array(), {{"friendly_name", nullptr}});
  // An explicit empty list moves no number, whereas connect() without an argument moves the one
  // number of this world.
  njson r = p.connect(std::vector<std::string>{});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["steps"][0]["detail"], "verified");
  EXPECT_EQ(r["steps"].back()["detail"], "0 numbers on SIP");
  EXPECT_EQ(p.stored_number().route, NumberRoute::stream);

  // The ids are handled in the order given, so the known number comes first to show that its move
  // is kept when the next id fails.
  r = p.connect({p.number.id, "no-such-number"});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["steps"].back()["key"], "numbers");
  EXPECT_EQ(r["steps"].back()["detail"], "The number doesn't exist.");
  EXPECT_EQ(p.stored_number().route, NumberRoute::sip);  // moved before the unknown one
}

// The route has no "once", so each attempt is refused and the run has to give up by itself. The
// report then carries Twilio's message like any other error.
TEST(TwilioSipConnectEdges, ATakenDomainNameIsTriedThreeTimes) {
  ProvisionWorld p(njson::array({route("POST", account_path("/SIP/Domains.json"),
                                       {{"status", 400}, {"json", {{"code", 21232}, {"message", "Domain name in use"}}}})}));
  const njson r = p.connect();
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["steps"].back()["key"], "domain");
  EXPECT_EQ(r["steps"].back()["detail"], "SIP domain: Twilio returned an error: Domain name in use (Twilio code 21232)");
  std::size_t posts = 0;
  for (const auto& l : p.requests()) posts += l == "POST " + account_path("/SIP/Domains.json");
  EXPECT_EQ(posts, 3u);
}

TEST(TwilioSipConnectEdges, AShortStoredPasswordIsReplacedALongEnoughOneKept) {
  // Eleven and twelve characters, either side of the shortest length that is kept.
  for (const std::string stored : {"Abcdefgh123", "Abcdefgh1234"}) {
    ProvisionWorld p;
    // The account is prepared beforehand because the vault key needs its id. The connect then has
    // to take up this account, or the password stored here would never be looked at.
    auto made = telephony::twilio_sip_account_prepare(*p.w.state->db, sip::TwilioSipRequest{"dublin", SipTransport::udp, {}});
    ASSERT_TRUE(made.ok());
    p.w.put(sip::sip_password_key(made->id), stored);
    ASSERT_EQ(p.connect()["ok"], true);
    const auto now = p.w.secret(sip::sip_password_key(made->id)).value();
    if (stored.size() < 12) {
      EXPECT_EQ(now.size(), 24u);
    } else {
      EXPECT_EQ(now, stored);
    }
  }
}

// Deletes a resource at the fake as someone in the Twilio console would.
void console_delete(ProvisionWorld& p, const std::string& path) {
  // The client comes from the stored account, so the delete reaches the fake behind the
  // application's back: its database still records the sid.
  const twilio::TwilioClient c = stored_client(p.w);
  ASSERT_TRUE(run(p.w, twilio::twilio_delete(c, c.base_url + path, twilio::texts::kLabelAccount)).ok()) << path;
}

TEST(TwilioSipConnectEdges, WhatTwilioLostIsMadeAgain) {
  ProvisionWorld p;
  ASSERT_EQ(p.connect()["ok"], true);
  // A copy of the first record. Each later run replaces ids in the stored account, and the
  // comparisons below need the original ones.
  const auto first = *p.account()->config.twilio;

  // The credential alone: a new one in the same list.
  console_delete(p, account_path("/SIP/CredentialLists/" + *first.credential_list_sid + "/Credentials/" +
                                 *first.credential_sid + ".json"));
  njson again = p.connect();
  ASSERT_EQ(again["ok"], true) << again.dump();
  EXPECT_EQ(again["steps"][1]["detail"], "reused (" + *first.credential_list_sid + ")");
  EXPECT_EQ(again["steps"][2]["detail"], "user “corvane” created");
  EXPECT_NE(p.account()->config.twilio->credential_sid, first.credential_sid);

  // The list (with its credential and mapping): a new list, a new
  // credential in it, and its mapping.
  console_delete(p, account_path("/SIP/CredentialLists/" + *first.credential_list_sid + ".json"));
  again = p.connect();
  ASSERT_EQ(again["ok"], true) << again.dump();
  EXPECT_TRUE(again["steps"][1]["detail"].get<std::string>().starts_with("created (CL"));
  EXPECT_EQ(again["steps"][2]["detail"], "user “corvane” created");
  // Losing the list leaves the domain alone; only what hung on the list is made again.
  EXPECT_EQ(p.account()->config.twilio->domain_sid, first.domain_sid);

  // The domain: a new name, its mapping made again and the function
  // deployed again for it.
  console_delete(p, account_path("/SIP/Domains/" + *first.domain_sid + ".json"));
  again = p.connect();
  ASSERT_EQ(again["ok"], true) << again.dump();
  const auto now = *p.account()->config.twilio;
  EXPECT_NE(now.domain_name, first.domain_name);
  EXPECT_EQ(again["steps"][3]["detail"], "created (" + *now.domain_name + ")");
  // The SIP domain is written into the function's source, so a new domain changes the digest and
  // the "already published" shortcut must not be taken.
  EXPECT_TRUE(again["steps"][5]["detail"].get<std::string>().starts_with("published at https://"));
  EXPECT_EQ(p.held(), p.recorded());
  EXPECT_EQ(p.account()->config.server, now.domain_name->substr(0, 14) + ".sip.dublin.twilio.com");
}

// The mapping list is answered once with its "meta" part only. That has to be read as "no mapping
// yet", so the very next request creates one.
TEST(TwilioSipConnectEdges, AMappingListWithoutItsArraysLeadsToTheMapping) {
  const std::string maps = account_path("/SIP/Domains/" + sid("SD", 3) + "/Auth/Registrations/CredentialListMappings.json");
  ProvisionWorld p(njson::array({route("GET", maps, {{"json", {{"meta", {{"key", "x"}}}}}, {"once", true}})}));
  ASSERT_EQ(p.connect()["ok"], true);
  const auto lines = p.requests();
  const auto get = std::find(lines.begin(), lines.end(), "GET " + maps);
  ASSERT_NE(get, lines.end());
  EXPECT_EQ(*(get + 1), "POST " + maps);
  // The recorded mapping sid is the sid of the mapped list, here the first resource made.
  EXPECT_EQ(p.account()->config.twilio->registration_mapping_sid, sid("CL", 1));
}

}  // namespace
}  // namespace corvane::twilio_test
