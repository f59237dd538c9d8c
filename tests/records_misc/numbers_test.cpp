// Number records: schedule, forwarding rules, the number patch, the number
// as the commands return it, and its status column.
#include <gtest/gtest.h>

#include "models/numbers/number_record.hpp"
#include "record_cases.hpp"

namespace corvane::numbers {
namespace {

using corvane::testing::expect_round_trip;
using corvane::testing::expect_text_reads;
using corvane::testing::expect_value_reads;

TEST(ScheduleRecord, TextReads) {
  // Missing keys take their defaults and unknown keys such as timezone are dropped, but an
  // explicit null is an error. An array is read by position. Values are checked for type and not
  // for meaning, so day 7 is kept.
  expect_text_reads<Schedule>({
      {"{}", R"({"always_on":true,"name":"","intervals":[]})"},
      {R"({"timezone":"Europe/Bucharest","name":"Birou"})", R"({"always_on":true,"name":"Birou","intervals":[]})"},
      {R"({"always_on":false})", R"({"always_on":false,"name":"","intervals":[]})"},
      {R"({"always_on":false,"intervals":[[0,540,1020],{"end_min":1440,"day":4,"start_min":1320}]})",
       R"({"always_on":false,"name":"","intervals":[{"day":0,"start_min":540,"end_min":1020},{"day":4,"start_min":1320,"end_min":1440}]})"},
      {R"({"intervals":[{"day":7,"start_min":1500,"end_min":360}]})",
       R"({"always_on":true,"name":"","intervals":[{"day":7,"start_min":1500,"end_min":360}]})"},
      {"[]", R"({"always_on":true,"name":"","intervals":[]})"},
      {"[false]", R"({"always_on":false,"name":"","intervals":[]})"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"always_on":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 19"},
      {R"({"intervals":null})", "invalid type: null, expected a sequence at line 1 column 17"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {"null", "invalid type: null, expected struct Schedule at line 1 column 4"},
  });
}

TEST(ScheduleIntervalRecord, Reads) {
  // Unlike Schedule, an interval has no defaults: a missing field is an error, and the first one
  // in declaration order is named. The integer types set the ranges, so 300 does not fit the u8
  // day and 70000 does not fit the u16 minute. The column is where the bad value ends: 300 takes
  // columns 8 to 10.
  expect_text_reads<ScheduleInterval>({
      {R"({"day":300,"start_min":0,"end_min":1})", "invalid value: integer `300`, expected u8 at line 1 column 10"},
      {R"({"day":0,"start_min":540})", "missing field `end_min` at line 1 column 25"},
      {R"({"start_min":540})", "missing field `day` at line 1 column 17"},
      {R"({"day":0,"end_min":5})", "missing field `start_min` at line 1 column 21"},
      {"[0,540,1020]", R"({"day":0,"start_min":540,"end_min":1020})"},
      {"[0,540]", "invalid length 2, expected struct ScheduleInterval with 3 elements at line 1 column 7"},
      {R"({"day":1.5,"start_min":0,"end_min":1})", "invalid type: floating point `1.5`, expected u8 at line 1 column 10"},
      {R"({"day":-1,"start_min":0,"end_min":1})", "invalid value: integer `-1`, expected u8 at line 1 column 9"},
      {R"({"day":0,"start_min":70000,"end_min":1})", "invalid value: integer `70000`, expected u16 at line 1 column 26"},
  });
}

TEST(ScheduleRecord, LongerArraysFail) {
  // The results have three different types, so just their ok flags go into the list.
  for (auto r : {json::read_text<Schedule>(R"([true,"",[],1])").ok(),
                 json::read_text<ScheduleInterval>("[0,540,1020,1]").ok(),
                 json::read_text<ForwardRule>(R"(["a","b","c"])").ok()}) {
    EXPECT_FALSE(r);
  }
  auto e = json::read_text<ScheduleInterval>("[0,540,1020,1]");
  // rfind with position 0 can match at the start alone, so this is a prefix test that leaves out
  // the position at the end of the message.
  EXPECT_EQ(e.error().message.rfind("trailing characters", 0), 0u) << e.error().message;
  // The text reader meets the fourth element while scanning and calls it trailing. The value
  // reader already has the whole array and can name its length.
  auto v = json::read_value<ScheduleInterval>(*json::parse("[0,540,1020,1]"));
  EXPECT_EQ(v.error().message, "invalid length 4, expected fewer elements in array");
}

TEST(ForwardRulesRecord, Reads) {
  // The two agent fields differ when missing: agent_id in a rule becomes an empty string, while
  // unknown_agent_id becomes null.
  expect_text_reads<ForwardRules>({
      {"{}", R"({"rules":[],"unknown_agent_id":null})"},
      {R"({"rules":[{"from":"+40211234567"}]})", R"({"rules":[{"from":"+40211234567","agent_id":""}],"unknown_agent_id":null})"},
      {R"({"unknown_agent_id":null})", R"({"rules":[],"unknown_agent_id":null})"},
      {R"({"rules":[["+401","a"]],"unknown_agent_id":"b"})", R"({"rules":[{"from":"+401","agent_id":"a"}],"unknown_agent_id":"b"})"},
      {R"({"rules":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {R"({"rules":[{"from":null}]})", "invalid type: null, expected a string at line 1 column 22"},
      {"[]", R"({"rules":[],"unknown_agent_id":null})"},
  });
}

TEST(NumberPatchRecord, ValueReads) {
  // Goes through a parsed value, as command arguments do. A bad literal is reported by the
  // expectation before value() is used.
  auto read = [](std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok());
    return json::read_value<NumberPatch>(v.value());
  };
  auto empty = read("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), NumberPatch{});

  // Null has two meanings in a patch. For agent_id and fallback_number it clears the stored value;
  // for label, schedule and forward_rules it is the same as leaving the key out.
  auto nulls = read(R"({"label":null,"agent_id":null,"schedule":null,"fallback_number":null,"forward_rules":null})");
  ASSERT_TRUE(nulls.ok());
  EXPECT_FALSE(nulls->label);
  EXPECT_TRUE(nulls->agent_id.is_clear());
  EXPECT_FALSE(nulls->schedule);
  EXPECT_TRUE(nulls->fallback_number.is_clear());
  EXPECT_FALSE(nulls->forward_rules);

  // An empty string is a value to set and not a request to clear. Keys are case-sensitive, so
  // "Agent_id" is ignored and does not undo the a1 beside it. The empty object gives a present
  // forward_rules without rules, which differs from an absent one.
  auto set = read(R"({"agent_id":"a1","fallback_number":"","forward_rules":{},"Agent_id":null})");
  ASSERT_TRUE(set.ok());
  EXPECT_TRUE(set->agent_id.is_set());
  EXPECT_EQ(set->agent_id.value, "a1");
  EXPECT_TRUE(set->fallback_number.is_set());
  EXPECT_EQ(set->fallback_number.value, "");
  ASSERT_TRUE(set->forward_rules);
  EXPECT_TRUE(set->forward_rules->rules.empty());

  // In the array form the fields come by position, label first and agent_id second. Elements left
  // off the end count as not given, while the explicit null further down clears the agent.
  auto label_only = read(R"(["Birou"])");
  ASSERT_TRUE(label_only.ok());
  EXPECT_EQ(label_only->label, "Birou");
  EXPECT_FALSE(label_only->agent_id.given());
  auto label_and_clear = read(R"(["Birou",null])");
  ASSERT_TRUE(label_and_clear.ok());
  EXPECT_TRUE(label_and_clear->agent_id.is_clear());

  // Errors from a general value carry no line or column, since the text is no longer there to
  // point into.
  expect_value_reads<NumberPatch>({
      {R"({"schedule":{"intervals":[{"day":0}]}})", "missing field `start_min`"},
      {R"({"agent_id":5})", "invalid type: integer `5`, expected a string"},
      {"null", "invalid type: null, expected struct NumberPatch"},
  });
}

// The optional fields are all filled, so the round trip covers their non-null form. The three
// times differ in the last digit, which would show up two fields being swapped.
NumberRecord sample_number() {
  NumberRecord n;
  n.id = "n1";
  n.provider = NumberProvider::telnyx;
  n.sid = "tx-1";
  n.e164 = "+40211234567";
  n.label = "Birou";
  n.agent_id = "a1";
  n.schedule = Schedule{false, "L-V", {{0, 540, 1020}}};
  n.fallback_number = "+40722000111";
  n.status = NumberStatus::active;
  n.created_at = 1765970000000;
  n.updated_at = 1765970000001;
  n.route = NumberRoute::sip;
  n.sip_account_id = "s1";
  n.forward_rules = ForwardRules{{{"+401", "a2"}}, std::string("a3")};
  n.last_forwarded_from = "+401";
  n.last_forwarded_at = 1765970000002;
  return n;
}

TEST(NumberRecordWriter, EveryKeyEveryTime) {
  // Just the three texts without a useful default are set; the expected output therefore also
  // fixes the defaults twilio, stream and unassigned.
  NumberRecord bare;
  bare.id = "n2";
  bare.sid = "PN1";
  bare.e164 = "+40311234567";
  EXPECT_EQ(json::to_text(bare),
            R"({"id":"n2","provider":"twilio","sid":"PN1","e164":"+40311234567","label":"","agent_id":null,)"
            R"("schedule":{"always_on":true,"name":"","intervals":[]},"fallback_number":null,"status":"unassigned",)"
            R"("created_at":0,"updated_at":0,"route":"stream","sip_account_id":null,)"
            R"("forward_rules":{"rules":[],"unknown_agent_id":null},"last_forwarded_from":null,"last_forwarded_at":null})");
  // The general value sorts its keys, so agent_id comes first here, while the text writer keeps
  // the record's own order. The first 40 characters are enough to show it.
  EXPECT_EQ(json::dump(json::to_value(bare)).substr(0, 40), R"({"agent_id":null,"created_at":0,"e164":")");
  // One record with the optional fields filled and one with them null, so both forms are read
  // back.
  expect_round_trip(sample_number());
  expect_round_trip(bare);
}

TEST(NumberStatusColumn, WordsOnly) {
  // What is written to the column must read back as the same status, or stored rows would change
  // meaning.
  for (auto s : {NumberStatus::active, NumberStatus::unassigned, NumberStatus::error}) {
    auto back = number_status_from_column(number_status_column(s));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), s);
  }
  // The words are matched exactly, case included. An unknown word is an error and does not fall
  // back to a default status.
  auto bad = number_status_from_column("Active");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "unknown variant `Active`, expected one of `active`, `unassigned`, `error`");
}

}  // namespace
}  // namespace corvane::numbers
