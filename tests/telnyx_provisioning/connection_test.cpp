// The credential connection's pure pieces: the region of the numbers and
// the time zone, the user name rule and a new user name, the settings body,
// and the connection id kept in a SIP connection.
#include <gtest/gtest.h>

#include "json/value.hpp"
#include "telephony/telnyx/connection.hpp"

namespace corvane::telnyx {
namespace {

// Checks the connection helpers by value alone, with no fake carrier, database or network. The
// region tests cover how a region is chosen and which registrar hosts it leads to, and the name
// tests hold the validity rule and the name generator together, so that a generated name is one
// the rule accepts. The last two tests fix the exact settings body and when a stored connection id
// counts.
TEST(TelnyxRegion, NumbersFirstThenTheTimeZone) {
  struct Case {
    std::vector<std::string> numbers;
    std::optional<std::string_view> zone;
    TelnyxRegion want;
  };
  // The zone weighs differently with and without countable numbers. With none, Europe/Bucharest
  // gives europe and Pacific/Auckland gives australia. When the numbers end in "other" or in a tie
  // with it, the Vancouver zone still gives canada, but Bucharest, Auckland and New York give
  // default_. Two +40 numbers against one +1 number are a plain majority for europe.
  const Case cases[] = {
      {{"+40721000001", "+61212345678"}, std::nullopt, TelnyxRegion::australia},  // a tie: the later group
      {{"+40721000001", "+40721000002", "+12025550100"}, std::nullopt, TelnyxRegion::europe},
      {{"+40721000001", "+12025550100"}, "America/Vancouver", TelnyxRegion::canada},  // tie with other: fallback
      {{"+40721000001", "+12025550100"}, "Europe/Bucharest", TelnyxRegion::default_},
      {{"+6491234567"}, "Pacific/Auckland", TelnyxRegion::default_},  // New Zealand counts as other
      {{"+12025550100"}, "America/Vancouver", TelnyxRegion::canada},
      {{"+12025550100"}, "America/New_York", TelnyxRegion::default_},
      {{}, "Europe/Bucharest", TelnyxRegion::europe},
      {{}, "Africa/Cairo", TelnyxRegion::europe},
      {{}, "Australia/Sydney", TelnyxRegion::australia},
      {{}, "Pacific/Auckland", TelnyxRegion::australia},
      {{}, "Asia/Tokyo", TelnyxRegion::default_},
      {{}, std::nullopt, TelnyxRegion::default_},
      {{}, "America/Toronto", TelnyxRegion::canada},
      {{"0721000001"}, "Australia/Sydney", TelnyxRegion::australia},  // no code: only the zone counts
  };
  for (const auto& c : cases) {
    // The empty check guards front(), which is undefined on an empty vector, and several cases
    // have no numbers.
    EXPECT_EQ(telnyx_region_pick(c.numbers, c.zone), c.want)
        << (c.numbers.empty() ? "" : c.numbers.front()) << " " << c.zone.value_or("-");
  }
}

TEST(TelnyxRegion, EveryListEndsWithTheGlobalRegistrar) {
  for (auto r : {TelnyxRegion::europe, TelnyxRegion::australia, TelnyxRegion::canada, TelnyxRegion::default_}) {
    EXPECT_EQ(telnyx_region_hosts(r).back(), "sip.telnyx.com");
  }
  EXPECT_EQ(telnyx_region_hosts(TelnyxRegion::europe).size(), 3u);
}

TEST(TelnyxCredentialName, LettersAndDigitsFourToThirtyTwoALetterFirst) {
  EXPECT_TRUE(telnyx_credential_name_valid("a123"));
  EXPECT_FALSE(telnyx_credential_name_valid("1abc"));
  EXPECT_FALSE(telnyx_credential_name_valid("abc"));
  EXPECT_TRUE(telnyx_credential_name_valid(std::string(32, 'a')));
  EXPECT_FALSE(telnyx_credential_name_valid(std::string(33, 'a')));
  EXPECT_FALSE(telnyx_credential_name_valid("ab_cd"));
  EXPECT_FALSE(telnyx_credential_name_valid("ab-cd"));
  // The last letter takes two bytes in UTF-8, so the length of 5 is within range and the refusal
  // comes from the character itself.
  EXPECT_FALSE(telnyx_credential_name_valid("abcș"));
  for (int i = 0; i < 20; ++i) {
    const std::string name = telnyx_connection_name();
    ASSERT_EQ(name.size(), 17u);
    EXPECT_TRUE(name.starts_with("corvane"));
    // The search starts at 7 to skip "corvane", whose letters are not all hex digits. The other 10
    // of the 17 characters must be.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 7), std::string::npos) << name;
    EXPECT_TRUE(telnyx_credential_name_valid(name));
  }
}

TEST(TelnyxConnectionSettings, TheBodyInByteOrder) {
  // Compares the dumped text, so key order, value types and spelling all count. Note that the two
  // number formats differ, "+E.164" for ani and "+e164" for dnis.
  EXPECT_EQ(json::dump(telnyx_connection_settings("corvane0123456789", "pw", "Corvane corvane0123456789")),
            R"({"active":true,"anchorsite_override":"Latency","connection_name":"Corvane corvane0123456789",)"
            R"("dtmf_type":"RFC 2833","inbound":{"ani_number_format":"+E.164","codecs":["G722","G711U","G711A"],)"
            R"("dnis_number_format":"+e164"},"password":"pw","sip_uri_calling_preference":"disabled",)"
            R"("user_name":"corvane0123456789"})");
}

TEST(TelnyxConnectionId, OnlyANonEmptyStoredId) {
  sip::SipAccount account;
  EXPECT_EQ(sip_account_telnyx_connection_id(account), std::nullopt);
  // The resources are present here but the id is empty, which must read the same as having no
  // resources.
  account.config.telnyx = sip::TelnyxSipResources{std::string(), std::string("Corvane x")};
  EXPECT_EQ(sip_account_telnyx_connection_id(account), std::nullopt);
  account.config.telnyx->connection_id = "cc1";
  EXPECT_EQ(sip_account_telnyx_connection_id(account), "cc1");
}

}  // namespace
}  // namespace corvane::telnyx
