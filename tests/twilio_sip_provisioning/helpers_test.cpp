// The small pieces of the Twilio SIP provisioning: the counted numbers
// text, the random words, the SID of an answer, the digest, the check of
// the deployed function, the registration server of a domain, a setting
// with its default and the resources record's "set" operations.
#include <gtest/gtest.h>

#include <regex>

#include "i18n/language.hpp"
#include "telephony/sip/provision/function.hpp"
#include "telephony/sip/provision/helpers.hpp"
#include "telephony/sip/provision/resources.hpp"
#include "telephony/twilio_sip.hpp"
#include "twilio_rest/twilio_world.hpp"

namespace corvane::twilio_test {
namespace {

using namespace corvane::telephony::provision;

// Each row sets the interface language and then formats one count. The singular is tied to n being
// exactly 1, so 0 takes the plural: "0 numbers" in English and "0 numere" in Romanian.
TEST(ProvisionHelpers, NumbersCountTextTakesTheSingularOnlyForOne) {
  struct Case {
    UiLanguage lang;
    std::uint64_t n;
    NumbersForm form;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {UiLanguage::Ro, 0, NumbersForm::tunnel, "0 numere revenite pe tunel"},
           {UiLanguage::En, 0, NumbersForm::tunnel, "0 numbers moved back to the tunnel"},
           {UiLanguage::En, 1, NumbersForm::tunnel, "1 number moved back to the tunnel"},
           {UiLanguage::En, 2, NumbersForm::tunnel, "2 numbers moved back to the tunnel"},
           {UiLanguage::En, 1, NumbersForm::sip, "1 number on SIP"},
           {UiLanguage::It, 3, NumbersForm::sip, "3 numeri su SIP"},
           {UiLanguage::Es, 1, NumbersForm::sip, "1 número en SIP"},
       }) {
    // numbers_count_text takes no language argument and follows the current one, so it has to be
    // set before each call.
    ui_language_set(c.lang);
    EXPECT_EQ(numbers_count_text(c.n, c.form), c.want);
  }
  // The language outlives the test. Without this line, whatever runs next in the process would
  // start in Spanish, the language of the last row.
  ui_language_set(UiLanguage::Ro);
}

// regex_match has to match the whole text, so a seventh digit or a capital letter fails as surely
// as a short suffix does.
TEST(ProvisionHelpers, RandomSuffixIsSixHexDigitsAndVaries) {
  const std::regex form("[0-9a-f]{6}");
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string s = short_random_suffix();
    EXPECT_TRUE(std::regex_match(s, form)) << s;
    seen.insert(s);
  }
  // Twenty draws must give at least 16 different values. A few repeats are tolerated because the
  // draws are random, while a generator stuck on one value would leave a set of size 1.
  EXPECT_GT(seen.size(), 15u);
}

TEST(ProvisionHelpers, SidOfTakesOnlyATextSid) {
  EXPECT_EQ(twilio_sid_of(json::Value{{"sid", "CL1"}}).value(), "CL1");
  // The message compared below depends on the interface language. The error code doesn't.
  ui_language_set(UiLanguage::En);
  // Four malformed answers: a numeric SID, an object without the key, an array that merely
  // contains the word "sid", and a bare string. Each has to come back as an error result, so
  // neither the lookup nor the conversion to text may throw on a value of the wrong type.
  for (const json::Value& v : {json::Value{{"sid", 5}}, json::Value::object(), json::Value::array({"sid"}),
                               json::Value("sid")}) {
    auto r = twilio_sid_of(v);
    ASSERT_FALSE(r.ok()) << v.dump();
    EXPECT_EQ(r.error().code, "provider");
    EXPECT_EQ(r.error().message, "Twilio didn't return the resource SID.");
  }
  ui_language_set(UiLanguage::Ro);
}

// These fixed answers pin the form too: 64 lowercase hex digits. Such a digest is kept as
// code_hash and compared with a fresh one later, so a change of form would matter to records
// already saved.
TEST(ProvisionHelpers, Sha256HexOfKnownTexts) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The record is filled one field at a time, so each check adds one condition. A missing domain
// name or function domain means there is nothing to compare and gives false, while a function
// domain without a digest counts as outdated.
TEST(ProvisionHelpers, FunctionOutdatedComparesTheDigestOfTheSourceRenderedNow) {
  sip::TwilioSipResources r;
  EXPECT_FALSE(twilio_function_outdated(r));  // nothing deployed
  r.domain_name = "corvane-abc123.sip.twilio.com";
  EXPECT_FALSE(twilio_function_outdated(r));  // no function domain
  r.function_domain = "corvane-abc123-1000.twil.io";
  EXPECT_TRUE(twilio_function_outdated(r));  // no digest recorded
  // The digest has to come from the source rendered for this same domain name; a digest for
  // another domain wouldn't match.
  r.code_hash = sha256_hex(twilio_function_source(*r.domain_name));
  EXPECT_FALSE(twilio_function_outdated(r));
  // Only the name changes and the old digest stays. The fresh source now holds def456 in its SIP
  // address where the recorded one had abc123, so the two digests differ.
  r.domain_name = "corvane-def456.sip.twilio.com";  // the source names the domain
  EXPECT_TRUE(twilio_function_outdated(r));
}

// Equal input has to give byte-for-byte equal text, because the outdated check hashes a fresh
// rendering. A timestamp or random value in the source would make every deployed function look
// outdated.
TEST(ProvisionHelpers, FunctionSourceIsFixedByItsValues) {
  const std::string a = twilio_function_source("corvane-abc123.sip.twilio.com");
  EXPECT_EQ(a, twilio_function_source("corvane-abc123.sip.twilio.com"));
  EXPECT_NE(a.find("const SIP_URI = \"sip:corvane@corvane-abc123.sip.twilio.com\";"), std::string::npos);
  EXPECT_NE(a.find("const RING_TIMEOUT = 20;"), std::string::npos);
  EXPECT_TRUE(a.starts_with("// Corvane: apelurile numerelor Twilio ajung prin SIP"));
  // A domain that is not a plain host name stays inside its string.
  const std::string odd = twilio_function_source("x\";process.exit(1);//");
  // The quote after x has to arrive as \" in the JavaScript, so the string ends only at the last
  // quote of the line and the rest of the domain remains text instead of becoming a statement.
  EXPECT_NE(odd.find(R"(const SIP_URI = "sip:corvane@x\";process.exit(1);//";)"), std::string::npos);
}

TEST(ProvisionHelpers, SipServerForEachTransport) {
  struct Case {
    std::string domain, edge;
    SipTransport transport;
    std::string server;
    // A row's {} means no proxy at all, which is not equal to a proxy with empty text.
    std::optional<std::string> proxy;
  };
  // A bare label, a full name and a name with the suffix doubled all reduce to corvane-abc123.
  // With UDP and TCP the edge goes into the server name and there is no proxy. With TLS the server
  // name leaves the edge out, and the edge moves to the proxy: frankfurt gives
  // sip.frankfurt.twilio.com:5061.
  for (const Case& c : std::vector<Case>{
           {"corvane-abc123.sip.twilio.com", "dublin", SipTransport::udp, "corvane-abc123.sip.dublin.twilio.com", {}},
           {"corvane-abc123", "dublin", SipTransport::udp, "corvane-abc123.sip.dublin.twilio.com", {}},
           {"corvane-abc123.sip.twilio.com.sip.twilio.com", "tokyo", SipTransport::tcp,
            "corvane-abc123.sip.tokyo.twilio.com", {}},
           {"corvane-abc123.sip.twilio.com", "frankfurt", SipTransport::tls, "corvane-abc123.sip.twilio.com",
            "sip.frankfurt.twilio.com:5061"},
           {"corvane-abc123", "sydney", SipTransport::tls, "corvane-abc123.sip.twilio.com", "sip.sydney.twilio.com:5061"},
       }) {
    const SipServer s = twilio_sip_server_for(c.domain, c.edge, c.transport);
    EXPECT_EQ(s.server, c.server) << c.domain;
    EXPECT_EQ(s.outbound_proxy, c.proxy) << c.domain;
  }
}

// A setting never stored and one stored as empty text both give the default. Other stored text
// comes back exactly as saved, including the closing slash of the address.
TEST(ProvisionHelpers, SettingOrDefaultKeepsAStoredBlankButNotAnEmptyText) {
  World w;
  EXPECT_EQ(setting_or_default(*w.state->db, "twilio.serverless_base", "https://d"), "https://d");
  put_setting(w, "twilio.serverless_base", "");
  EXPECT_EQ(setting_or_default(*w.state->db, "twilio.serverless_base", "https://d"), "https://d");
  put_setting(w, "twilio.serverless_base", "http://127.0.0.1:9/");
  EXPECT_EQ(setting_or_default(*w.state->db, "twilio.serverless_base", "https://d"), "http://127.0.0.1:9/");
  // One space is not empty, and it isn't trimmed before the check, so it wins over the default.
  put_setting(w, "some.module_text", " ");
  EXPECT_EQ(setting_or_default(*w.state->db, "some.module_text", "d"), " ");
}

// Apart from the first call, the setters all receive the same account, with every resource field
// filled. Each result therefore shows the effect of one setter alone: after the domain became SD2,
// the service result still has domain_sid "old", because a setter works from the account it is
// given and not from the stored row.
TEST(ProvisionResources, EachSetClearsWhatTheNewResourceMakesStale) {
  World w;
  auto made = telephony::twilio_sip_account_prepare(*w.state->db, sip::TwilioSipRequest{"dublin", SipTransport::udp, {}});
  ASSERT_TRUE(made.ok());
  sip::SipAccount a = made.value();
  a.config.twilio.reset();  // an account without the member reads as empty
  sip::TwilioSipResources full;
  // Every field starts as "old", so afterwards a kept field reads "old", a cleared one is empty
  // and a replaced one has the new value.
  for (auto* f : {&full.domain_name, &full.domain_sid, &full.credential_list_sid, &full.credential_sid,
                  &full.registration_mapping_sid, &full.service_sid, &full.service_unique_name, &full.environment_sid,
                  &full.function_sid, &full.build_sid, &full.function_domain, &full.code_hash})
    *f = "old";
  auto& db = *w.state->db;
  auto first = sip_account_set_credential(db, a, "CR1");
  ASSERT_TRUE(first.ok());
  sip::TwilioSipResources only;
  only.credential_sid = "CR1";
  // Comparing the whole record proves that the setter filled in one field and touched no other.
  EXPECT_EQ(first->config.twilio, only);

  a.config.twilio = full;
  auto r = [](const Result<sip::SipAccount>& s) { return s.value().config.twilio.value(); };
  // A credential belongs to its list, so a new list drops the credential SID. The domain doesn't
  // depend on the list and stays.
  auto list = r(sip_account_set_credential_list(db, a, "CL2"));
  EXPECT_EQ(list.credential_list_sid, "CL2");
  EXPECT_FALSE(list.credential_sid);
  EXPECT_EQ(list.domain_sid, "old");
  // The mapping sits under the old domain and the digest covers a source naming that domain, so
  // both are cleared. The function's own address stays, and with the digest gone
  // twilio_function_outdated answers true.
  auto domain = r(sip_account_set_domain(db, a, "SD2", "corvane-new.sip.twilio.com"));
  EXPECT_EQ(domain.domain_sid, "SD2");
  EXPECT_EQ(domain.domain_name, "corvane-new.sip.twilio.com");
  EXPECT_FALSE(domain.registration_mapping_sid);
  EXPECT_FALSE(domain.code_hash);
  EXPECT_EQ(domain.function_domain, "old");
  auto service = r(sip_account_set_service(db, a, "ZS2", "corvane-x"));
  EXPECT_EQ(service.service_sid, "ZS2");
  EXPECT_EQ(service.service_unique_name, "corvane-x");
  // The environment, function, build, address and digest all depend on the service, so a new
  // service leaves none of them behind.
  for (auto f : {service.environment_sid, service.function_sid, service.build_sid, service.function_domain,
                 service.code_hash})
    EXPECT_FALSE(f);
  EXPECT_EQ(service.domain_sid, "old");
  auto build = r(sip_account_set_build(db, a, "ZB2", "hash"));
  EXPECT_EQ(build.build_sid, "ZB2");
  EXPECT_EQ(build.code_hash, "hash");
  // What was saved is what a later read finds.
  auto stored = sip::db_sip_account_twilio(db);
  ASSERT_TRUE(stored.ok() && stored.value());
  // Each save replaces the resources as a whole. The row holds the last call's result only,
  // without the SD2 and ZS2 of the earlier calls.
  EXPECT_EQ(stored.value()->config.twilio, build);
  EXPECT_EQ(stored.value()->label, "Twilio");
}

}  // namespace
}  // namespace corvane::twilio_test
