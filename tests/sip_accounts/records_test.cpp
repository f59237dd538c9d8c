// The SIP connection records: configuration equality and copies, the
// registration status, the summary, the input's password and the carrier
// provisioning report.
#include <gtest/gtest.h>

#include "models/sip/sip_config.hpp"
#include "models/sip/sip_status.hpp"
#include "records_misc/record_cases.hpp"

namespace corvane::sip {
namespace {

using corvane::testing::expect_text_reads;

// Checks the records as values and as JSON text: a configuration is cloned, changed and compared,
// and the status, report and summary records are written and matched against exact text. Reading
// is covered too, with the errors for an unknown state and a missing key. The last test covers how
// a typed password is told from one left unchanged. Because whole strings are compared, a renamed,
// moved or added key in these records shows up here.
TEST(SipConfigEquality, EveryFieldCountsCodecOrderAndResourceHashesIncluded) {
  SipConfig a;
  a.twilio = TwilioSipResources{};
  a.twilio->code_hash = "h1";
  SipConfig b = sip_config_clone(a);
  // Equality is established before the change, so the difference found next can only come from the
  // hash.
  EXPECT_EQ(a, b);
  b.twilio->code_hash = "h2";
  EXPECT_NE(a, b);
  EXPECT_EQ(a.twilio->code_hash, "h1") << "the clone shares its resources";

  SipConfig c = sip_config_clone(a);
  // Only the codecs are changed after cloning, so they alone make the two differ.
  c.codecs = {Codec::pcmu, Codec::g722, Codec::pcma};
  EXPECT_NE(a, c);
  // Written and read back, a codec order stays as it was.
  c.codecs = {Codec::pcma, Codec::g722};
  auto back = json::read_text<SipConfig>(json::to_text(c));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->codecs, (std::vector<Codec>{Codec::pcma, Codec::g722}));
  // The whole record is compared, so the nested resources with their hash have to survive the trip
  // through text as well.
  EXPECT_EQ(*back, c);
}

TEST(SipConfigEquality, UnknownKeysAreDroppedAndNotWrittenBack) {
  auto read = json::read_text<SipConfig>(R"({"server":"pbx","future_key":{"a":[1,2]},"port":null})");
  // Reading succeeds although most keys are absent: they take their defaults.
  ASSERT_TRUE(read.ok()) << read.error().message;
  const std::string text = json::to_text(*read);
  EXPECT_EQ(text.find("future_key"), std::string::npos);
  // An empty port is written as null, not left out.
  EXPECT_NE(text.find(R"("port":null)"), std::string::npos);
  // The closing brace is part of the searched text, which pins these two keys to the end of the
  // object.
  EXPECT_NE(text.find(R"("twilio":null,"telnyx":null})"), std::string::npos);
}

TEST(SipStatusRecords, WriteEveryKeyInOrder) {
  SipRegStatus registered;
  registered.state = SipRegState::registered;
  registered.status_code = 200;
  registered.expires_s = 600;
  registered.public_addr = "198.51.100.7:5060";
  registered.since = 1700000000000;
  // Nothing is left out when empty: the absent error appears as null, and the counts as 0.
  EXPECT_EQ(json::to_text(registered),
            R"({"state":"registered","error":null,"status_code":200,"expires_s":600,)"
            R"("public_addr":"198.51.100.7:5060","since":1700000000000,"active_calls":0,"other_devices":0})");
  // A status nobody has filled in reads as disabled, not as an error.
  EXPECT_EQ(json::to_text(SipRegStatus{}),
            R"({"state":"disabled","error":null,"status_code":null,"expires_s":null,"public_addr":null,)"
            R"("since":0,"active_calls":0,"other_devices":0})");
  EXPECT_TRUE(json::to_text(SipStatusEvent{"s1", SipRegStatus{}}).starts_with(R"({"account_id":"s1","status":{"state")"));

  EXPECT_EQ(json::to_text(ProvisionReport{}), R"({"ok":false,"steps":[]})");
  ProvisionReport report{true, {ProvisionStep{"domain", "SIP domain", true, std::nullopt},
                                ProvisionStep{"creds", "Credentials", false, std::string("409")}}};
  // The report's own flag is written as it was set: it stays true here although the second step
  // failed, so whoever fills the report has to settle it.
  EXPECT_EQ(json::to_text(report),
            R"({"ok":true,"steps":[{"key":"domain","label":"SIP domain","ok":true,"detail":null},)"
            R"({"key":"creds","label":"Credentials","ok":false,"detail":"409"}]})");

  SipAccountSummary s;
  s.id = "a1";
  s.label = "Birou";
  s.password_masked = "••••";
  const std::string text = json::to_text(s);
  // Only the start is pinned, up to the first key of the configuration; the checks below cover the
  // masked password beside the status, and the tail.
  EXPECT_TRUE(text.starts_with(R"({"id":"a1","kind":"generic","label":"Birou","enabled":false,"config":{"mode")"))
      << text;
  EXPECT_NE(text.find(R"("password_masked":"••••","status":{"state":"disabled")"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(R"("number_count":0,"created_at":0,"updated_at":0})")) << text;
}

TEST(SipStatusRecords, ReadBack) {
  // Each pair holds the input and then either the text written back or the expected error. In the
  // second, the column is that of the closing quote of "gone", the 15th character.
  expect_text_reads<SipRegStatus>({
      {R"({"state":"error","error":"x","status_code":403,"expires_s":null,"public_addr":null,"since":5,)"
       R"("active_calls":1,"other_devices":2})",
       R"({"state":"error","error":"x","status_code":403,"expires_s":null,"public_addr":null,"since":5,)"
       R"("active_calls":1,"other_devices":2})"},
      {R"({"state":"gone"})", "unknown variant `gone`, expected one of `disabled`, `registering`, `registered`, "
                              "`error` at line 1 column 15"},
  });
}

TEST(SipAccountInputPassword, BlankAndMaskedKeepTheStoredOne) {
  struct Case {
    std::optional<std::string> typed;
    // The password to store, or none when the stored one is to stay.
    std::optional<std::string> fresh;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\t \u00a0", std::nullopt},
      {"••••", std::nullopt},
      {"••••1234", std::nullopt},
      {" ••••1234", std::nullopt},
      {"pw100", "pw100"},
      {" pw 100 ", "pw 100"},  // trimmed at both ends, inner blanks kept
      {"p4ss•word", "p4ss•word"},
      {"•••x", "•••x"},
  };
  // Blank input, a no-break space included, gives no new password, and neither does text that
  // starts with four bullets once trimmed, such as " ••••1234". Three bullets or one in the middle
  // are taken as typed, so "•••x" is a real password.
  for (const auto& c : cases) {
    SipAccountInput in;
    in.password = c.typed;
    EXPECT_EQ(sip_input_new_password(in), c.fresh) << c.typed.value_or("<none>");
  }
  // A missing `enabled` is refused; a missing password reads as none.
  auto no_enabled = json::read_text<SipAccountInput>(R"({"label":"x","config":{}})");
  ASSERT_FALSE(no_enabled.ok());
  EXPECT_TRUE(no_enabled.error().message.starts_with("missing field `enabled`")) << no_enabled.error().message;
  auto no_password = json::read_text<SipAccountInput>(R"({"label":"x","enabled":true,"config":{}})");
  ASSERT_TRUE(no_password.ok()) << no_password.error().message;
  // The absent password stays distinct from a failed read: the input is accepted and the field is
  // simply empty.
  EXPECT_EQ(no_password->password, std::nullopt);
}

}  // namespace
}  // namespace corvane::sip
