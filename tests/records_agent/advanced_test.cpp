// AgentAdvanced and its nested records: defaults, value forms, both writers.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "cases.hpp"
#include "fixtures.hpp"
#include "models/agent/advanced.hpp"

namespace corvane {
namespace {

using namespace rectest;

// The default written forms with one member replaced.
std::string advanced_with(const std::string& from, const std::string& to) { return edit(kAdvancedDefault, from, to); }
std::string conversation_with(const std::string& from, const std::string& to) {
  return edit(kConversationDefault, from, to);
}

// No member is required, so an empty object and an empty array both read as the full default. Null
// is accepted for opening, transfer_number and ambient_sound, where it means not set, and unknown
// keys are skipped whatever their value.
TEST(AgentAdvancedTable, Defaults) {
  run_cases({
      ok("AgentAdvanced", "{}", kAdvancedDefault),
      ok_value("AgentAdvanced", "{}", kAdvancedDefault),
      ok("AgentAdvanced", "[]", kAdvancedDefault),
      ok("AgentAdvanced", R"({"opening":null,"transfer_number":null,"ambient_sound":null})", kAdvancedDefault),
      ok("AgentAdvanced", R"({"conversation":{},"stt_tuning":{},"caller_memory":{}})", kAdvancedDefault),
      // Keys kept in the same column by the store, and keys of older versions.
      ok("AgentAdvanced",
         R"({"after_call":{"enabled":true},"fallbacks":{"stt":null},"timezone":"Europe/Bucharest","multilingual":1})",
         kAdvancedDefault),
      ok_value("AgentAdvanced", R"({"multilingual":true,"timezone":null})", kAdvancedDefault),
  });
}

// An integer is taken for a float and written back with a decimal point: 1 becomes 1.0. The
// reverse fails: max_duration_s refuses even 3600.0. It is an unsigned 32-bit number, so
// 4294967296, one above the largest value, is refused, as is -1. An array fills members in
// declaration order: [0.5,true] sets vad_sensitivity and vad_custom and leaves the rest at their
// defaults.
TEST(AgentAdvancedTable, ValueForms) {
  run_cases({
      ok("AgentAdvanced", R"({"tts_speed":1})", kAdvancedDefault),
      ok("AgentAdvanced", R"({"vad_sensitivity":1})", advanced_with(R"("vad_sensitivity":0.6)", R"("vad_sensitivity":1.0)")),
      ok("AgentAdvanced", R"({"vad_sensitivity":0.7})", advanced_with(R"("vad_sensitivity":0.6)", R"("vad_sensitivity":0.7)")),
      ok("AgentAdvanced", R"([0.5,true])",
         advanced_with(R"("vad_sensitivity":0.6,"vad_custom":false)", R"("vad_sensitivity":0.5,"vad_custom":true)")),
      // No range checks while reading.
      ok("AgentAdvanced", R"({"vad_sensitivity":2,"max_duration_s":0})",
         advanced_with(R"("vad_sensitivity":0.6,"vad_custom":false,"max_duration_s":3600)",
                       R"("vad_sensitivity":2.0,"vad_custom":false,"max_duration_s":0)")),
      ok("AgentAdvanced", R"({"transfer_enabled":true})",
         advanced_with(R"("transfer_enabled":false)", R"("transfer_enabled":true)")),
      ok("AgentAdvanced", R"({"opening":"caller_first","transfer_number":"+40210000000"})",
         edit(advanced_with(R"("transfer_number":null)", R"("transfer_number":"+40210000000")"),
              R"("opening":null)", R"("opening":"caller_first")")),
      bad("AgentAdvanced", R"({"opening":"Fixed"})", "unknown variant `Fixed`, expected one of `generated`, `fixed`, `caller_first`"),
      bad("AgentAdvanced", R"({"interruptible":null})", "invalid type: null"),
      bad("AgentAdvanced", R"({"goodbye_message":null})", "invalid type: null"),
      bad("AgentAdvanced", R"({"vad_sensitivity":null})", "invalid type: null"),
      bad("AgentAdvanced", R"({"conversation":null})", "invalid type: null, expected struct ConversationTuning"),
      bad("AgentAdvanced", R"({"max_duration_s":1.5})", "invalid type: floating point `1.5`"),
      bad("AgentAdvanced", R"({"max_duration_s":3600.0})", "invalid type: floating point `3600"),
      bad("AgentAdvanced", R"({"max_duration_s":-1})", "invalid value: integer `-1`"),
      bad("AgentAdvanced", R"({"max_duration_s":4294967296})", "invalid value: integer `4294967296`"),
      bad("AgentAdvanced", R"({"vad_custom":true,"vad_custom":true})", "duplicate field `vad_custom`"),
      bad("AgentAdvanced", R"({"closing_phrases":"bye"})", "invalid type: string \"bye\""),
      bad("AgentAdvanced", R"("x")", "invalid type: string \"x\", expected struct AgentAdvanced"),
  });
}

// In the array form position stands for the key, so a surplus element can't be skipped the way an
// unknown key is. This text has 28 elements, one for each member, and is left open so that the
// test can close it or add a 29th.
TEST(AgentAdvanced, ArrayLongerThanTheRecordFails) {
  std::string arr = "[0.6,false,3600,300,\"\",true,false,true,false,null,false,false,false,true,false,{},null,null,"
                    "\"10:00\",\"18:00\",{},false,10,0.0,{},\"\",[],1.0";
  auto ok28 = json::read_text<AgentAdvanced>(arr + "]");
  ASSERT_TRUE(ok28.ok()) << ok28.error().message;
  // The 28 values are the defaults in declaration order. A member that is added or moved breaks
  // this comparison or the read before it, and the list has to follow.
  EXPECT_EQ(*ok28, AgentAdvanced{});
  // The 29th element is refused by both readers, from text and from a parsed value.
  EXPECT_FALSE(json::read_text<AgentAdvanced>(arr + ",1]").ok());
  EXPECT_FALSE(json::read_value<AgentAdvanced>(parse_value(arr + ",1]")).ok());
}

// The value form differs from the text form in two ways: keys are sorted by name instead of
// following the declaration, and floats are widened to double. The float nearest to 0.6 then shows
// as 0.6000000238418579, where the text writer gives 0.6. Comparing the two forms as strings would
// therefore fail.
TEST(AgentAdvanced, ObjectWriterSortsKeysAndWidensFloats) {
  const std::string text = value_text(AgentAdvanced{});
  // rfind with position 0 can only match at the very start, so this is a test of the prefix:
  // agent_can_hangup sorts first.
  EXPECT_EQ(text.rfind(R"({"agent_can_hangup":true,)", 0), 0u) << text;
  EXPECT_NE(text.find(R"("vad_sensitivity":0.6000000238418579)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("tts_speed":1.0)"), std::string::npos) << text;
  // Nested records are sorted as well.
  EXPECT_NE(text.find(R"("caller_memory":{"enabled":true,"max_calls":5,"scope":"agent","window_hours":24})"),
            std::string::npos) << text;
}

// JSON has no way to write NaN or infinity, so both writers put null. For boost that reads back as
// no boost; for vad_sensitivity the reader refuses null, so a record written this way can't be
// loaded again.
TEST(AgentAdvanced, NonFiniteFloatsAreWrittenAsNull) {
  AgentAdvanced a;
  a.vad_sensitivity = std::numeric_limits<float>::quiet_NaN();
  a.tts_speed = std::numeric_limits<float>::infinity();
  a.stt_tuning.vocabulary.push_back(SttTerm{"x", -std::numeric_limits<float>::infinity()});
  const std::string text = json::to_text(a);
  EXPECT_NE(text.find(R"("vad_sensitivity":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("tts_speed":null)"), std::string::npos);
  EXPECT_NE(text.find(R"({"text":"x","boost":null})"), std::string::npos);
  EXPECT_NE(value_text(a).find(R"("vad_sensitivity":null)"), std::string::npos);
}

TEST(AgentAdvanced, NumbersBeyondTheFloatRangeAreRefused) {
  // They would narrow to infinity, be stored as null and make the row unreadable.
  EXPECT_FALSE(json::read_text<AgentAdvanced>(R"({"tts_speed":1e39})").ok());
  // A double holds -1e300, so parsing succeeds and the refusal comes from the step to float, whose
  // largest value is about 3.4e38. In the line above, 1e39 is just beyond that limit too.
  EXPECT_FALSE(json::read_value<AgentAdvanced>(parse_value(R"({"llm_temperature":-1e300})")).ok());
}

// An empty list of phrases stays empty and isn't filled with the defaults. An empty
// places_preamble turns from silent to flexible: the {} is read as a preamble with its own
// defaults, not with the default this record gives the member. Leaving the key out and sending {}
// are thus different things. Enumeration words must match exactly, capitals included.
TEST(ConversationTuningTable, ReadAndWrite) {
  run_cases({
      ok("ConversationTuning", "{}", kConversationDefault),
      ok_value("ConversationTuning", "{}", kConversationDefault),
      ok("ConversationTuning", R"({"filler_phrases":[]})",
         conversation_with(R"(["Un moment…","Imediat…","Da, o clipă…"])", "[]")),
      ok("ConversationTuning", R"({"greeting_barge":"after_start"})",
         conversation_with(R"("always")", R"("after_start")")),
      ok("ConversationTuning", R"(["never"])", conversation_with(R"("always")", R"("never")")),
      ok("ConversationTuning", R"({"places_preamble":{}})", conversation_with(kPreambleSilent, kPreambleFlexible)),
      ok("ConversationTuning", R"({"search_preamble":{"mode":"exact"}})",
         conversation_with(R"("search_preamble":{"mode":"flexible")", R"("search_preamble":{"mode":"exact")")),
      ok("ConversationTuning", R"({"filler_after_ms":100})", conversation_with("2000", "100")),
      ok("ConversationTuning", R"({"filler_after_ms":10000})", conversation_with("2000", "10000")),
      ok("AgentAdvanced", R"({"conversation":{"filler_after_ms":1500}})",
         advanced_with(R"("filler_after_ms":2000)", R"("filler_after_ms":1500)")),
      bad("ConversationTuning", R"({"dictation_patience":"Normal"})",
          "unknown variant `Normal`, expected one of `off`, `normal`, `high`"),
      bad("ConversationTuning", R"({"greeting_barge":"Always"})", "unknown variant `Always`"),
      bad("ConversationTuning", R"({"typing_sound":null})", "invalid type: null"),
      bad("ConversationTuning", R"({"filler_phrases":null})", "invalid type: null"),
      bad("ConversationTuning", "null", "invalid type: null, expected struct ConversationTuning"),
      bad("ConversationTuning", R"(["always",true,true,2000,[],[],true,"normal",{},{},1])", ""),
  });
}

// In a term, text is required and boost may be missing or null, which are written the same way.
// The array ["a"] is enough because only boost is left out, while [] already fails at text. In
// CallerMemory zeros are kept as they are, and scope takes only agent or all.
TEST(SttAndMemoryTable, ReadAndWrite) {
  run_cases({
      ok("SttTuning", "{}", kSttTuningDefault),
      ok("SttTuning", R"({"vocabulary":[{"text":"Corvane","boost":2},["Brașov"]],"denoise":true})",
         R"({"vocabulary":[{"text":"Corvane","boost":2.0},{"text":"Brașov","boost":null}],"denoise":true})"),
      bad("SttTuning", R"({"vocabulary":[{"boost":2}]})", "missing field `text`"),
      bad("SttTuning", R"({"vocabulary":null})", "invalid type: null"),
      ok("SttTerm", R"({"text":"a"})", R"({"text":"a","boost":null})"),
      ok("SttTerm", R"({"text":"a","boost":null})", R"({"text":"a","boost":null})"),
      ok("SttTerm", R"({"text":"a","boost":0.7})", R"({"text":"a","boost":0.7})"),
      ok_value("SttTerm", R"(["a"])", R"({"text":"a","boost":null})"),
      bad("SttTerm", "{}", "missing field `text`"),
      bad("SttTerm", "[]", "invalid length 0, expected struct SttTerm with 2 elements"),
      bad("SttTerm", R"({"text":"a","boost":"2"})", "invalid type: string \"2\""),
      bad("SttTerm", R"({"text":null})", "invalid type: null"),
      ok("CallerMemory", "{}", kCallerMemoryDefault),
      ok("CallerMemory", R"({"scope":"all"})", R"({"enabled":true,"window_hours":24,"scope":"all","max_calls":5})"),
      ok("CallerMemory", R"({"enabled":false,"window_hours":0,"max_calls":0})",
         R"({"enabled":false,"window_hours":0,"scope":"agent","max_calls":0})"),
      bad("CallerMemory", R"({"scope":"caller"})", "unknown variant `caller`, expected `agent` or `all`"),
      bad("CallerMemory", R"({"scope":"tool"})", "unknown variant `tool`, expected `agent` or `all`"),
      bad("CallerMemory", R"({"window_hours":null})", "invalid type: null"),
  });
}

// Limits on the vocabulary don't belong to the reader: a long stored list must still load in full,
// with nothing cut off or refused.
TEST(SttTuning, VocabularyIsNotLimitedWhileReading) {
  std::string text = R"({"vocabulary":[)";
  // The comma is put before each term except the first, which gives {"text":"t0"},{"text":"t1"}
  // and so on up to t149.
  for (int i = 0; i < 150; ++i) text += (i ? "," : "") + std::string(R"({"text":"t)") + std::to_string(i) + "\"}";
  auto r = json::read_text<SttTuning>(text + "]}");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->vocabulary.size(), 150u);
}

// The phrases are compared in order, since they are spoken text that a default agent uses as it
// stands.
TEST(ConversationTuning, DefaultListsAreTheRomanianFillers) {
  const ConversationTuning c;
  EXPECT_EQ(c.filler_phrases, (std::vector<std::string>{"Un moment…", "Imediat…", "Da, o clipă…"}));
  EXPECT_EQ(c.tool_filler_phrases,
            (std::vector<std::string>{"Verific acum…", "Mă uit imediat…", "O secundă, verific…"}));
  // One ellipsis character, not three full stops.
  EXPECT_EQ(c.filler_phrases[1], "Imediat\xE2\x80\xA6");
}

}  // namespace
}  // namespace corvane
