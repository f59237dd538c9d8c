// The routing function: its source run by node as Twilio's runtime runs it
// (with and without the runtime's response object, each reply checked by
// xmllint), and its deployment against the fake Serverless API with the
// build waited for on the manual clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "common/peer_run.hpp"
#include "common/temp_dir.hpp"
#include "i18n/language.hpp"
#include "runtime/clock.hpp"
#include "telephony/sip/provision/function.hpp"
#include "telephony/sip/provision/helpers.hpp"
#include "telephony/sip/provision/resources.hpp"
#include "telephony/twilio_sip.hpp"
#include "twilio_rest/twilio_world.hpp"

namespace corvane::twilio_test {
namespace {

using namespace corvane::telephony::provision;
using namespace std::chrono_literals;

// Checks the routing function in two halves. The first writes the rendered source to a file, has
// node run it through a harness for one event at a time, and compares the XML reply exactly. The
// second deploys it to the fake through DeployWorld, whose manual clock makes the build wait pass
// without real delay. The deployment updates the fixture's account as it goes, so after a failure
// the tests can read from it which resources were recorded. Both halves use this domain, which is
// rendered into the source and so decides its digest.
constexpr const char* kDomain = "corvane-abc123.sip.twilio.com";
constexpr const char* kXml = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// Inside single quotes the shell leaves everything alone except the quote itself, so that one is
// closed, escaped and reopened: it's becomes 'it'\''s'. The JSON events can then hold double
// quotes and ampersands.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The number is the status from pclose, not a plain exit code, so callers should compare it with 0
// only; -1 with no output means that the command could not be started. Only standard output is
// read, and a caller that wants the errors adds 2>&1. Reading goes on to the end before pclose, so
// a long reply cannot block the command.
std::pair<int, std::string> run_capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {-1, out};
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  return {pclose(p), out};
}

// The source run once by node; the reply's body and content type.
struct Reply {
  std::string body;
  std::optional<std::string> content_type;
};
Reply run_function(const std::string& source_file, const njson& event, bool with_response) {
  const std::string harness = testing::tests_folder() + "/twilio_sip_provisioning/function_harness.js";
  auto [rc, out] = run_capture("node " + harness + " " + source_file + " " + shell_quote(event.dump()) +
                               (with_response ? " with" : " without"));
  EXPECT_EQ(rc, 0) << out;
  // Parsing without exceptions turns bad output into a discarded value. The empty Reply returned
  // for it fails the caller's comparison, and the remaining cases still run.
  auto j = njson::parse(out, nullptr, false);
  if (j.is_discarded()) return {};
  return {j["body"].get<std::string>(),
          j["content_type"].is_null() ? std::nullopt : std::optional(j["content_type"].get<std::string>())};
}

bool well_formed(const std::string& xml, const testing::TempFolder& dir) {
  const auto file = (dir.path / "reply.xml").string();
  // The unnamed stream is closed at the end of this statement, so the text is on disk before
  // xmllint opens the file. Each call overwrites the previous reply.
  std::ofstream(file) << xml;
  return run_capture("xmllint --noout " + file + " 2>&1").first == 0;
}

TEST(RoutingFunction, RepliesForEachRequestWithAndWithoutTheResponseObject) {
  testing::TempFolder dir("routing-function");
  const std::string source = (dir.path / "corvane.js").string();
  std::ofstream(source) << twilio_function_source(kDomain);
  // Two encodings lie on top of each other here: a plus in a value is %2B for the URL, and the
  // ampersand between parameters is &amp; for the XML. The fallback also travels in the action
  // URL, because the request after the dial is a separate one and has to bring it back.
  const std::string dial_fb =
      std::string(kXml) +
      R"(<Response><Dial answerOnBridge="true" timeout="20" action="/corvane?step=after&amp;fb=%2B40721000009">)"
      R"(<Sip>sip:corvane@corvane-abc123.sip.twilio.com?X-Corvane-ParentSid=CA1&amp;X-Corvane-To=%2B40721000009)"
      R"(&amp;X-Corvane-From=%2B12025550143</Sip></Dial></Response>)";
  // A forwarded number of "+" and forty sevens is 41 characters long. The expected header holds
  // %2B and 31 sevens, so the value is cut to 32 characters before it is encoded; cutting
  // afterwards would leave fewer digits.
  const std::string forty(40, '7');
  struct Case {
    std::string name;
    njson event;
    std::string body;
  };
  // The expected replies are whole documents, so the order of attributes and parameters counts.
  // Missing To, From and CallSid values leave empty parameters, whereas a missing ForwardedFrom
  // drops its parameter altogether.
  const std::vector<Case> cases = {
      {"first request with a fallback",
       {{"fb", "+40721000009"}, {"CallSid", "CA1"}, {"To", "+40721000009"}, {"From", "+12025550143"}},
       dial_fb},
      {"first request without a fallback, forwarded",
       {{"CallSid", "CA2"}, {"To", "+4031"}, {"From", "anonymous"}, {"ForwardedFrom", "+" + forty}},
       std::string(kXml) + R"(<Response><Dial answerOnBridge="true" timeout="20" action="/corvane?step=after">)"
                           R"(<Sip>sip:corvane@corvane-abc123.sip.twilio.com?X-Corvane-ParentSid=CA2&amp;)"
                           R"(X-Corvane-To=%2B4031&amp;X-Corvane-From=anonymous&amp;X-Corvane-ForwardedFrom=%2B)" +
           std::string(31, '7') + "</Sip></Dial></Response>"},
      {"nothing given", njson::object(),
       std::string(kXml) + R"(<Response><Dial answerOnBridge="true" timeout="20" action="/corvane?step=after">)"
                           R"(<Sip>sip:corvane@corvane-abc123.sip.twilio.com?X-Corvane-ParentSid=&amp;)"
                           R"(X-Corvane-To=&amp;X-Corvane-From=</Sip></Dial></Response>)"},
      {"after the dial, answered", {{"step", "after"}, {"DialCallStatus", "answered"}, {"fb", "+40721000009"}},
       std::string(kXml) + "<Response></Response>"},
      {"after the dial, completed", {{"step", "after"}, {"DialCallStatus", "completed"}},
       std::string(kXml) + "<Response></Response>"},
      {"after the dial, no answer, no fallback", {{"step", "after"}, {"DialCallStatus", "no-answer"}},
       std::string(kXml) + R"(<Response><Reject reason="busy"/></Response>)"},
      {"after the dial, busy, with a fallback", {{"step", "after"}, {"DialCallStatus", "busy"}, {"fb", "+40721000009"}},
       std::string(kXml) + "<Response><Dial>+40721000009</Dial></Response>"},
  };
  for (const Case& c : cases) {
    for (bool with : {true, false}) {
      const Reply r = run_function(source, c.event, with);
      EXPECT_EQ(r.body, c.body) << c.name << (with ? " (with)" : " (without)");
      // The content type can be set only through the runtime's response object. Without it the
      // function returns the bare text and the harness reports none.
      EXPECT_EQ(r.content_type, with ? std::optional<std::string>("text/xml") : std::nullopt) << c.name;
      EXPECT_TRUE(well_formed(r.body, dir)) << c.name;
    }
  }
  // A fallback that is not a whole E.164 number counts as none.
  for (std::string fb : {"40721000009", "+0721000009", "+123456", "+1234567890123456", "+4072100000x", " +40721000009"}) {
    // In turn the values have no plus, a zero after the plus, six digits, sixteen digits, a letter
    // at the end and a space in front. Each must lead to the busy reply, as if no fallback had
    // been given.
    const Reply r = run_function(source, {{"step", "after"}, {"DialCallStatus", "failed"}, {"fb", fb}}, false);
    EXPECT_EQ(r.body, std::string(kXml) + R"(<Response><Reject reason="busy"/></Response>)") << fb;
  }
  // Seven digits is the shortest fallback that is dialled; the six digits above were refused.
  EXPECT_EQ(run_function(source, {{"step", "after"}, {"DialCallStatus", "failed"}, {"fb", "+1234567"}}, false).body,
            std::string(kXml) + "<Response><Dial>+1234567</Dial></Response>");
}

// The fake as the REST, Serverless and upload bases; a Twilio SIP account
// with its SIP domain recorded.
class DeployWorld : public ::testing::Test {
 protected:
  // Entries in extra replace those of the same name in the account file. The fake is started here
  // and not in SetUp, so that each derived fixture can choose its behaviour through its
  // constructor.
  explicit DeployWorld(njson extra = njson::object(), njson routes = njson::array()) {
    njson file = account_file();
    file.update(extra);
    fake = std::make_unique<TwilioFake>(file, routes);
  }
  void SetUp() override {
    // The error texts below are compared in English, so the language is set before anything can
    // fail.
    ui_language_set(UiLanguage::En);
    point_at(w, *fake);
    // The Serverless and upload addresses are settings of their own. They must be stored before
    // the client is loaded further down, or it would not be pointed at the fake.
    put_setting(w, "twilio.serverless_base", fake->base());
    put_setting(w, "twilio.serverless_upload_base", fake->base());
    store_account(w);
    auto made = telephony::twilio_sip_account_prepare(*w.state->db, sip::TwilioSipRequest{"dublin", SipTransport::udp, {}});
    ASSERT_TRUE(made.ok());
    // A deployment needs the SIP domain for the source. Recording it directly spares these tests
    // the whole connect.
    auto with_domain = sip_account_set_domain(*w.state->db, made.value(), "SD1", kDomain);
    ASSERT_TRUE(with_domain.ok());
    account = with_domain.value();
    // The HTTP client keeps real time, so that only the build wait parks on
    // the manual clock.
    auto c = twilio::twilio_serverless_client_load(w.state->db, w.state->vault, HttpClient(HttpClientOptions{}));
    ASSERT_TRUE(c.ok()) << c.error().message;
    client = c.value();
  }
  // Deploys, moving the manual clock by the poll interval each time the
  // build wait parks; the number of waits in `waits`.
  Result<std::string> deploy(int* waits = nullptr) {
    // The deployment runs on the world's runtime while this thread moves the clock. It changes
    // account in place, so the fixture's copy is current afterwards, even when the result is an
    // error.
    auto h = w.rt.spawn(twilio_function_deploy(w.rt, client, account));
    int n = 0;
    while (!h.is_finished()) {
      // Waits up to 50 ms of real time for the build wait to park. If nothing parks, the loop only
      // checks whether the deployment has finished, so a run without waits also ends.
      if (clock.wait_pending(1, 50ms)) {
        clock.advance(2s);
        ++n;
      }
    }
    if (waits) *waits = n;
    return h.wait();
  }
  // Log entries that have no "method" are not requests and are passed over.
  std::vector<std::string> request_lines(std::size_t from = 0) {
    std::vector<std::string> out;
    auto all = fake->requests();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].contains("method")) out.push_back(all[i]["method"].get<std::string>() + " " + all[i]["path"].get<std::string>());
    return out;
  }
  std::size_t request_count() { return request_lines().size(); }

  // Declared before the world, which keeps a pointer to it: members are destroyed in reverse
  // order, so the clock outlives its user.
  runtime::ManualClock clock;
  World w{WorldOptions{{}, &clock}};
  std::unique_ptr<TwilioFake> fake;
  twilio::TwilioServerlessClient client;
  sip::SipAccount account;
};

class DeployFresh : public DeployWorld {
 protected:
  // The build answers "building" twice before it is done.
  DeployFresh() : DeployWorld({{"build_polls", 2}}) {}
};

TEST_F(DeployFresh, CreatesUploadsBuildsWaitsAndRecordsThenReusesWithOneRequest) {
  int waits = 0;
  auto detail = deploy(&waits);
  ASSERT_TRUE(detail.ok()) << detail.error().message;
  EXPECT_EQ(waits, 2);  // two "building" answers, 2 s apart
  const njson svc = fake->state()["serverless"]["services"].begin().value();
  const std::string zs = fake->state()["serverless"]["services"].begin().key();
  const std::string domain = svc["environments"].begin().value()["domain_name"];
  EXPECT_EQ(detail.value(), "published at https://" + domain + "/corvane");
  const auto lines = request_lines();
  // One request each for the service, environment, function, version and build, then three status
  // polls and the deployment: 5 + 3 + 1 = 9.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "POST /v1/Services");
  EXPECT_EQ(lines[1], "POST /v1/Services/" + zs + "/Environments");
  EXPECT_EQ(lines[2], "POST /v1/Services/" + zs + "/Functions");
  EXPECT_TRUE(lines[3].ends_with("/Versions"));
  EXPECT_EQ(lines[4], "POST /v1/Services/" + zs + "/Builds");
  for (int i = 5; i < 8; ++i) EXPECT_TRUE(lines[std::size_t(i)].ends_with("/Status")) << lines[std::size_t(i)];
  EXPECT_TRUE(lines[8].ends_with("/Deployments"));
  EXPECT_TRUE(svc["unique_name"].get<std::string>().starts_with("corvane-"));
  EXPECT_EQ(svc["include_credentials"], "false");
  EXPECT_EQ(svc["ui_editable"], "false");
  // The upload: the two text fields, then the file, and the source as rendered.
  const njson version = svc["versions"].begin().value();
  // Each part is listed as its name, file name and content type. The nulls show that the first two
  // were sent as plain fields and not as files.
  EXPECT_EQ(version["parts"], njson::parse(R"([["Path",null,null],["Visibility",null,null],)"
                                 R"(["Content","corvane.js","application/javascript"]])"));
  EXPECT_EQ(version["source"], twilio_function_source(kDomain));
  EXPECT_EQ(version["visibility"], "protected");
  const njson build = svc["builds"].begin().value();
  EXPECT_EQ(build["runtime"], "node22");
  const auto r = account.config.twilio.value();
  EXPECT_EQ(r.service_sid, zs);
  EXPECT_EQ(r.function_domain, domain);
  EXPECT_EQ(r.build_sid, svc["builds"].begin().key());
  // The digest is taken from the rendered source, domain included, so a change to either the
  // template or the domain makes the function outdated.
  EXPECT_EQ(r.code_hash, sha256_hex(twilio_function_source(kDomain)));
  EXPECT_FALSE(twilio_function_outdated(r));
  // Read back from the database, to show that the ids were saved and not merely set on the copy in
  // memory.
  auto stored = sip::db_sip_account_twilio(*w.state->db);
  EXPECT_EQ(stored.value()->config.twilio, r);

  // Nothing changed: only the service is checked.
  const std::size_t before = request_count();
  auto again = deploy(&waits);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), "already published (https://" + domain + "/corvane)");
  // The digest alone is not trusted: the service is looked up first, since it may have been
  // deleted at Twilio.
  EXPECT_EQ(request_lines(before), std::vector<std::string>{"GET /v1/Services/" + zs});

  // The digest matches but the function domain was lost: a new environment
  // and a full deployment.
  auto lost = sip_account_resources_edit(*w.state->db, account,
                                         [](sip::TwilioSipResources& x) { x.function_domain.reset(); });
  ASSERT_TRUE(lost.ok());
  // The edit returns the changed account and the next deployment works from the fixture's copy, so
  // that copy has to be replaced.
  account = lost.value();
  const std::size_t before2 = request_count();
  auto full = deploy();
  ASSERT_TRUE(full.ok()) << full.error().message;
  const auto lines2 = request_lines(before2);
  // The second request goes straight to a new environment under the same sid: the service is kept,
  // and only the part that lost its domain is made again.
  EXPECT_EQ(lines2[1], "POST /v1/Services/" + zs + "/Environments");
  EXPECT_TRUE(lines2.back().ends_with("/Deployments"));
  // The earlier environment is still at the fake, beside the new one.
  EXPECT_EQ(fake->state()["serverless"]["services"][zs]["environments"].size(), 2u);
}

class DeployServiceGone : public DeployWorld {
 protected:
  DeployServiceGone()
      : DeployWorld(njson::object(), njson::array({provider_commands_test::route(
                            "GET", "/v1/Services/ZSold", {{"status", 404}, {"json", {{"code", 20404}, {"message", "gone"}}}})})) {}
};

TEST_F(DeployServiceGone, ANewServiceForgetsWhatTheOldOneHad) {
  auto old = sip_account_resources_edit(*w.state->db, account, [](sip::TwilioSipResources& x) {
    x.service_sid = "ZSold";
    x.service_unique_name = "corvane-old000";
    x.environment_sid = "ZEold";
    x.function_sid = "ZHold";
    x.build_sid = "ZBold";
    x.function_domain = "corvane-old000-1000.twil.io";
    x.code_hash = "stale";
  });
  ASSERT_TRUE(old.ok());
  account = old.value();
  auto detail = deploy();
  ASSERT_TRUE(detail.ok()) << detail.error().message;
  const auto r = account.config.twilio.value();
  EXPECT_NE(r.service_sid, "ZSold");
  // The unique name is made afresh as well; the ids of the old environment, function and build
  // mean nothing under another service.
  EXPECT_NE(r.service_unique_name, "corvane-old000");
  EXPECT_NE(r.environment_sid, "ZEold");
  EXPECT_NE(r.function_sid, "ZHold");
  EXPECT_NE(r.build_sid, "ZBold");
  const auto lines = request_lines();
  EXPECT_EQ(lines[0], "GET /v1/Services/ZSold");
  EXPECT_EQ(lines[1], "POST /v1/Services");
  // One status request and not three: with no build_polls in the account file, the first answer is
  // already final.
  EXPECT_EQ(lines.size(), 8u);  // check, service, environment, function, version, build, status, deployment
}

class DeployBuildFails : public DeployWorld {
 protected:
  DeployBuildFails() : DeployWorld({{"build_result", "failed"}}) {}
};

TEST_F(DeployBuildFails, TheBuildAndDigestStayAsTheyWere) {
  auto detail = deploy();
  ASSERT_FALSE(detail.ok());
  EXPECT_EQ(detail.error().code, "provider");
  EXPECT_EQ(detail.error().message, "The Twilio function build failed (see Twilio Console → Functions).");
  const auto r = account.config.twilio.value();
  // These were recorded before the build began, so the next attempt can reuse them.
  EXPECT_TRUE(r.service_sid && r.environment_sid && r.function_sid && r.function_domain);
  EXPECT_FALSE(r.build_sid);
  // With no digest recorded, the next deployment cannot take the failed build for a published one.
  EXPECT_FALSE(r.code_hash);
}

class DeployBuildHangs : public DeployWorld {
 protected:
  // Far more polls than the wait allows, so the time limit is what ends it.
  DeployBuildHangs() : DeployWorld({{"build_polls", 100000}}) {}
};

TEST_F(DeployBuildHangs, TheFirstPollPastThreeMinutesEndsTheWait) {
  int waits = 0;
  auto detail = deploy(&waits);
  ASSERT_FALSE(detail.ok());
  EXPECT_EQ(detail.error().code, "timeout");
  EXPECT_EQ(detail.error().message, "The Twilio function build didn't finish within 3 minutes. Try again.");
  // Polls at 0, 2, …, 180 s wait again; the one at 182 s gives up.
  EXPECT_EQ(waits, 91);
  std::size_t polls = 0;
  for (const auto& l : request_lines()) polls += l.ends_with("/Status");
  EXPECT_EQ(polls, 92u);
}

class DeployEnvironmentWithoutDomain : public DeployWorld {
 protected:
  // The service is the first resource made in this world, so its sid ends in 1. The reply has a
  // sid but no domain name.
  DeployEnvironmentWithoutDomain()
      : DeployWorld(njson::object(), njson::array({provider_commands_test::route(
                            "POST", "/v1/Services/ZS00000000000000000000000000000001/Environments",
                            {{"status", 201}, {"json", {{"sid", "ZEnodomain"}}}})})) {}
};

TEST_F(DeployEnvironmentWithoutDomain, TheEnvironmentIsDeletedAndNotRecorded) {
  auto detail = deploy();
  ASSERT_FALSE(detail.ok());
  EXPECT_EQ(detail.error().code, "provider");
  EXPECT_EQ(detail.error().message, "Twilio didn't return the function's domain.");
  EXPECT_FALSE(account.config.twilio->environment_sid);
  const auto lines = request_lines();
  // The delete uses the sid from the incomplete reply and is the last request, so no function was
  // made after it. Nothing is left at Twilio that the account does not record.
  EXPECT_EQ(lines.back(), "DELETE /v1/Services/ZS00000000000000000000000000000001/Environments/ZEnodomain");
}

TEST(DeployWithoutDomain, FailsBeforeSendingAnything) {
  World w;
  auto made = telephony::twilio_sip_account_prepare(*w.state->db, sip::TwilioSipRequest{"dublin", SipTransport::udp, {}});
  ASSERT_TRUE(made.ok());
  sip::SipAccount a = made.value();
  twilio::TwilioServerlessClient c;
  // Only the database is filled in; the client has no address or token, so the missing domain has
  // to be noticed before any request is built.
  c.db = w.state->db;
  auto r = w.rt.block_on(twilio_function_deploy(w.rt, c, a));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "internal");
  EXPECT_EQ(r.error().message, "domeniul lipsește");
}

}  // namespace
}  // namespace corvane::twilio_test
