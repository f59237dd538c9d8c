// The number rules: normalisation, international form, country codes,
// presented and dialled numbers, schedules and forwarding rules.
#include <gtest/gtest.h>

#include "db/agents.hpp"
#include "db/numbers_rules.hpp"
#include "i18n/language.hpp"
#include "store_agents/agent_fixture.hpp"

namespace corvane::db::testing {
namespace {

using numbers::ForwardRule;
using numbers::ForwardRules;
using numbers::Schedule;
using numbers::ScheduleInterval;

// Normalising only cleans up and does not judge. Spaces (Unicode ones too), brackets, hyphens and
// dots go, and a leading 00 becomes +, so "0040.722.000.111" gives "+40722000111" and a bare "00"
// gives just "+". A slash or a letter stays in place, so a later check can still refuse it.
TEST(NumberNormalize, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"  (0722) 000-111  ", "0722000111"},
      {"0040.722.000.111", "+40722000111"},
      {"0", "0"},
      {"00", "+"},
      {"+40 21\u00a0300 11 22", "+40213001122"},
      {"\u2003+40 722 abc\u3000", "+40722abc"},  // letters stay; Unicode spaces trimmed
      {"0722/000", "0722/000"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(number_normalize(in), out) << in;
}

// The accepted form is + followed by 8 to 15 digits, the first of them not 0. Both limits are
// tested from each side, and spaces are refused, so callers have to normalise first.
TEST(NumberIsE164, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"+40213001122", true},  {"+12345678", true},       {"+1234567", false},  // 7 digits
      {"+123456789012345", true}, {"+1234567890123456", false},                 // 16 digits
      {"+0722000111", false},  {"40722000111", false},     {"+40 722000111", false},
      {"+4072200a111", false}, {"", false},
  };
  for (const auto& [in, ok] : cases) EXPECT_EQ(number_is_e164(in), ok) << in;
}

// Country codes differ in length: 1, 40 and 353 are each picked out of the digits that follow
// them. "+402" starts with a known code but is too short to be a number, so it yields nothing, as
// does input that still has a space or lacks the +.
TEST(NumberCountryCode, Table) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"+12125550100", "1"}, {"+79001234567", "7"}, {"+40213001122", "40"},
      {"+353861234567", "353"}, {"+402", std::nullopt}, {"+40 213001122", std::nullopt},
      {"40213001122", std::nullopt},
  };
  for (const auto& [in, cc] : cases) {
    auto got = number_country_code(in);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, cc) << in;
  }
}

// The home number supplies the country code, here 40. "0722 000 111" loses its trunk 0 and gains
// +40, while "722000111" has neither a 0 nor a 40 in front and is refused. The length is judged
// after conversion: "07" would become +407, which is too short.
TEST(NumberToE164, NationalInternationalAndZeroZero) {
  const char* home = "+40213001122";
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"0722 000 111", "+40722000111"},   // national, trunk prefix
      {"40722000111", "+40722000111"},    // country code without +
      {"4072200011", "+4072200011"},      // country code and 8 digits
      {"722000111", std::nullopt},        // neither
      {"0040722000111", "+40722000111"},  // 00 prefix
      {"+0722000111", std::nullopt},
      {"0722abc", std::nullopt},          // letters
      {"+44 20 7946 0958", "+442079460958"},
      {"07", std::nullopt},               // too short
      {"0722000111222333444", std::nullopt},  // too long
      {"", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(number_to_e164(in, home), out) << in;
  // A home number without a country code: only international forms pass.
  EXPECT_EQ(number_to_e164("0722000111", "100"), std::nullopt);
  EXPECT_EQ(number_to_e164("+40722000111", "100"), "+40722000111");
  // The home number may itself be loosely written: this one has to be normalised before its code
  // 40 can be read.
  EXPECT_EQ(number_to_e164("0722000111", "00 40 21 300 11 22"), "+40722000111");
}

// Withheld callers come out as no number, whatever the letter case of the word. A number that
// can't be made international is kept as plain digits, as with home "100". In the last row the
// host's digits join the number: 0722000111 and 10001 make 15 digits, which with +40 in place of
// the 0 would be 16, over the limit, so they stay as they are.
TEST(NumberPresented, Table) {
  const char* home = "+40213001122";
  const std::tuple<std::optional<std::string>, const char*, std::optional<std::string>> cases[] = {
      {std::nullopt, home, std::nullopt},
      {"  ", home, std::nullopt},
      {"AnOnYmOuS", home, std::nullopt},
      {"restricted", home, std::nullopt},
      {"sip:unknown@host", home, std::nullopt},
      {"12", home, std::nullopt},
      {"+40+722", home, std::nullopt},
      {"0722000111", home, "+40722000111"},
      {"0722000111", "100", "0722000111"},
      {"sip:0722 000 111@10.0.0.1", home, "072200011110001"},
  };
  for (const auto& [in, h, out] : cases) EXPECT_EQ(number_presented_normalize(in, h), out) << in.value_or("-");
}

// A lone * stands for any number, and * and # are also accepted within dialled codes. The longest
// accepted input here has 32 digits; 33 are refused.
TEST(NumberDialled, Table) {
  // The expected message is the English text, so the language is chosen before validating and set
  // to 0 again at the end, because the setting outlives the test.
  ui_language_set(1);
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"*", "*"},     {"  *  ", "*"},  {"**", "**"},  {"100", "100"},
      {"+40 21 300 11 22", "+40213001122"},     {"*12#", "*12#"},
      {"+", std::nullopt}, {"", std::nullopt}, {"10a", std::nullopt},
      {"123456789012345678901234567890123", std::nullopt},  // 33 digits
      {"12345678901234567890123456789012", "12345678901234567890123456789012"},
  };
  for (const auto& [in, out] : cases) {
    auto got = number_dialled_validate(in);
    if (out) {
      // ASSERT rather than EXPECT, because the next line dereferences the result.
      ASSERT_TRUE(got.ok()) << in;
      EXPECT_EQ(*got, *out);
    } else {
      ASSERT_FALSE(got.ok()) << in;
      EXPECT_EQ(got.error().code, "invalid_input");
      EXPECT_EQ(got.error().message,
                "The called number can only contain digits (with an optional “+”), e.g. +40213001122 or 100; “*” = "
                "any number.");
    }
  }
  ui_language_set(0);
}

// Intervals are day, start minute and end minute. Days run from 0 to 6, and an end of 1440 is
// midnight at the close of the day. Equal start and end is refused. With two bad intervals the
// first one decides the message: day 7 is reported, not the reversed 9 to 1.
TEST(ScheduleValidate, Table) {
  ui_language_set(1);
  const std::string day = "The schedule day must be between Monday and Sunday.";
  const std::string interval = "Each schedule interval must start before it ends.";
  const std::string empty = "Add at least one interval or choose “24/7”.";
  const std::pair<Schedule, std::string> cases[] = {
      {Schedule{true, "", {}}, "ok"},
      {Schedule{false, "", {ScheduleInterval{0, 0, 1440}}}, "ok"},
      {Schedule{false, "", {ScheduleInterval{0, 540, 540}}}, interval},
      {Schedule{false, "", {ScheduleInterval{0, 600, 1441}}}, interval},
      {Schedule{false, "", {ScheduleInterval{7, 0, 60}, ScheduleInterval{0, 9, 1}}}, day},
      {Schedule{false, "", {}}, empty},
  };
  for (const auto& [s, want] : cases) {
    Status st = schedule_validate(s);
    EXPECT_EQ(st.ok() ? "ok" : st.error().message, want);
  }
  ui_language_set(0);
}

class ForwardRulesCheck : public AgentDb {
 protected:
  void SetUp() override {
    // The base set-up has to run first, since the insert below needs conn_.
    AgentDb::SetUp();
    ui_language_set(1);
    ASSERT_TRUE(agents_insert(conn_, "a1", agent_minimal("Ana")).ok());
  }
  // GoogleTest runs this even after a fatal assertion, so the language doesn't leak into later
  // tests.
  void TearDown() override { ui_language_set(0); }
  // Folds the outcome into one string, so a test compares code and message together. result_
  // changes only on success; after a refusal it still holds the rules from an earlier call.
  std::string check(const ForwardRules& rules, const ForwardRules& stored = {}) {
    auto r = forward_rules_validate(conn_, rules, stored, "+40213001122");
    if (!r.ok()) return r.error().code + ": " + r.error().message;
    result_ = *r;
    return "ok";
  }
  ForwardRules result_;
};

TEST_F(ForwardRulesCheck, NormalisesAndRefuses) {
  // The agent id is trimmed like the number, and a blank agent for unknown numbers becomes no
  // agent.
  EXPECT_EQ(check({{{" 0722 000 111 ", " a1 "}}, std::string("  ")}), "ok");
  EXPECT_EQ(result_, (ForwardRules{{{"+40722000111", "a1"}}, std::nullopt}));
  // Duplicates are found after normalising: the two spellings differ as text but both become
  // +40722000111.
  EXPECT_EQ(check({{{"0722 000 111", "a1"}, {"+40722000111", "a1"}}}),
            "invalid_input: +40722000111 appears in two rules. Keep only one.");
  EXPECT_EQ(check({{{"0722000111", "  "}}}), "invalid_input: Choose the agent for calls forwarded from +40722000111.");
  EXPECT_EQ(check({{{"   ", "a1"}}}),
            "invalid_input: Enter the number the forwarded calls come from (or delete the rule).");
  // No normalised form exists here, so the message quotes the input, trimmed.
  EXPECT_EQ(check({{{" 12ab ", "a1"}}}),
            "invalid_input: “12ab” isn't a valid phone number. Write it in international (+…) or national (0…) format.");
  EXPECT_EQ(check({{{"0722000111", "gone"}}}), "not_found: The agent in the rule doesn't exist.");
  EXPECT_EQ(check({{}, std::string("gone")}), "not_found: The agent for unknown numbers doesn't exist.");
  // An agent deleted since, still named by the stored rules, stays allowed.
  const ForwardRules stored{{{"+40722000111", "gone"}}, std::string("gone2")};
  // The same "gone" was refused above, where no stored rules were passed.
  EXPECT_EQ(check({{{"0722000111", "gone"}}, std::string("gone2")}, stored), "ok");
  EXPECT_EQ(result_.unknown_agent_id, "gone2");
}

}  // namespace
}  // namespace corvane::db::testing
