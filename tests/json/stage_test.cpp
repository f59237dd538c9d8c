// Stage records: one table of texts read as StageConfig, StageFallbacks,
// EngineSnapshot and StageSwitch, with what each gives back.
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "models/stage.hpp"

namespace corvane {
namespace {

// Literals suffice for both members because the expected texts are whole, with no parts joined at
// run time.
struct Case {
  const char* input;
  const char* expect;  // written back, or the error text
};

// Record or error, the outcome is a string, so a table can mix accepted and rejected inputs.
// Errors on this path include their line and column.
template <class T>
std::string through_text(std::string_view in) {
  auto r = json::read_text<T>(in);
  return r ? json::to_text(r.value()) : r.error().message;
}

// Parsing into a value first loses both the positions and any repeated keys, which is where the
// results differ from through_text.
template <class T>
std::string through_value(std::string_view in) {
  auto v = json::parse(in);
  if (!v) return v.error().message;
  auto r = json::read_value<T>(v.value());
  return r ? json::to_text(r.value()) : r.error().message;
}

TEST(StageConfig, ReadsTextAsWritten) {
  // Keys may come in any order and are written back in field order, with an absent voice as null.
  // Reading stops at the first fault: {"kind":"remote"} reports the unknown word at column 16, not
  // the missing provider. Missing fields become known at the closing brace, so {"provider":"p"}
  // fails at column 16 as well. Voice may be left out of the array form too, so three elements
  // pass and two do not. Content after the record is refused, as with the x at column 45.
  const Case cases[] = {
      {R"({"provider":"p","model":"m","kind":"cloud"})",
       R"({"kind":"cloud","provider":"p","model":"m","voice":null})"},
      {R"({"kind":"cloud","provider":"deepgram","model":"nova-3"})",
       R"({"kind":"cloud","provider":"deepgram","model":"nova-3","voice":null})"},
      {R"({"kind":"local","provider":"local_piper","model":"","voice":null,"label":{"a":[1,2]}})",
       R"({"kind":"local","provider":"local_piper","model":"","voice":null})"},
      {R"({"kind":"cloud","provider":"x","model":"y","voice":"ana","Kind":"z"})",
       R"({"kind":"cloud","provider":"x","model":"y","voice":"ana"})"},
      {R"(["cloud","deepgram","nova-3"])",
       R"({"kind":"cloud","provider":"deepgram","model":"nova-3","voice":null})"},
      {R"({"kind":"cloud","provider":"p","model":null})",
       "invalid type: null, expected a string at line 1 column 43"},
      {R"({"kind":"cloud","provider":"p"})", "missing field `model` at line 1 column 31"},
      {R"({"provider":"p"})", "missing field `kind` at line 1 column 16"},
      {R"({"kind":"Cloud","provider":"p","model":"m"})",
       "unknown variant `Cloud`, expected `cloud` or `local` at line 1 column 15"},
      {R"({"kind":"remote"})", "unknown variant `remote`, expected `cloud` or `local` at line 1 column 16"},
      {R"(["cloud","p"])", "invalid length 2, expected struct StageConfig with 4 elements at line 1 column 13"},
      {R"(["cloud","p","m",null,"x"])",
       "trailing characters at line 1 column 23"},
      {R"({"kind":"cloud","kind":"local","provider":"p","model":"m"})",
       "duplicate field `kind` at line 1 column 22"},
      {"null", "invalid type: null, expected struct StageConfig at line 1 column 4"},
      {R"({"kind":"cloud","provider":"p","model":"m","extra":[1,}])", "expected value at line 1 column 55"},
      {R"({"kind":"cloud","provider":"p","model":"m"} x)", "trailing characters at line 1 column 45"},
  };
  for (const auto& c : cases) EXPECT_EQ(through_text<StageConfig>(c.input), c.expect) << c.input;
}

TEST(StageConfig, ValueReaderTakesTheLaterDuplicate) {
  // The parsed object holds one entry per key and the later one wins, so the kind is local. The
  // text reader stops at the second "kind" instead, at column 22.
  EXPECT_EQ(through_value<StageConfig>(R"({"kind":"cloud","kind":"local","provider":"p","model":"m"})"),
            R"({"kind":"local","provider":"p","model":"m","voice":null})");
  EXPECT_EQ(through_value<StageConfig>("5"), "invalid type: integer `5`, expected struct StageConfig");
  EXPECT_EQ(through_value<StageConfig>(R"({"kind":"cloud","provider":"p"})"), "missing field `model`");
  EXPECT_EQ(through_value<StageConfig>(R"({"provider":"p"})"), "missing field `kind`");
}

TEST(StageConfig, ValueFormHoldsKeysInByteOrder) {
  // Initialised by position as kind, provider, model and voice, the order the text form keeps.
  StageConfig s{StageKind::local, "local_piper", "ro", std::string("ana")};
  EXPECT_EQ(json::to_text(s), R"({"kind":"local","provider":"local_piper","model":"ro","voice":"ana"})");
  // Sorted keys put model before provider, the reverse of the field order.
  EXPECT_EQ(json::dump(json::to_value(s)),
            R"({"kind":"local","model":"ro","provider":"local_piper","voice":"ana"})");
}

TEST(StageFallbacks, EveryMemberMayBeAbsentOrNull) {
  // An empty array is accepted because none of the three members is required. A stage that is
  // given must still be complete, and it is written back with its own voice as null.
  const Case cases[] = {
      {"{}", R"({"stt":null,"llm":null,"tts":null})"},
      {R"({"stt":null})", R"({"stt":null,"llm":null,"tts":null})"},
      {R"({"llm":{"kind":"cloud","provider":"openai","model":"gpt"}})",
       R"({"stt":null,"llm":{"kind":"cloud","provider":"openai","model":"gpt","voice":null},"tts":null})"},
      {"[]", R"({"stt":null,"llm":null,"tts":null})"},
      {"5", "invalid type: integer `5`, expected struct StageFallbacks at line 1 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(through_text<StageFallbacks>(c.input), c.expect) << c.input;
  }
}

TEST(EngineSnapshot, AllThreeStagesRequired) {
  const char* stage = R"({"kind":"cloud","provider":"p","model":"m"})";
  std::string two = std::string(R"({"stt":)") + stage + R"(,"llm":)" + stage;
  // Each stage text is 43 characters. With 7 for `{"stt":` and 7 for `,"llm":`, the two stages end
  // at column 100, and the missing tts is noticed at the brace in column 101.
  EXPECT_EQ(through_text<EngineSnapshot>(two + "}"), "missing field `tts` at line 1 column 101");
  EXPECT_EQ(through_value<EngineSnapshot>(two + "}"), "missing field `tts`");
  // A null stage counts as present, so the complaint comes from reading StageConfig and not from a
  // missing field.
  EXPECT_EQ(through_value<EngineSnapshot>(two + R"(,"tts":null})"),
            "invalid type: null, expected struct StageConfig");
}

TEST(StageSwitch, MsIsOptionalInObjectsButNotInArrays) {
  // The nested stage may use the array form inside an object, and it is written back as an object.
  EXPECT_EQ(through_text<StageSwitch>(
                R"({"stage":"tts","to":["cloud","el","m","v"],"cause":"timeout","at_ms":1500})"),
            R"({"stage":"tts","to":{"kind":"cloud","provider":"el","model":"m","voice":"v"},"cause":"timeout","at_ms":1500,"ms":null})");
  // Four elements fail even though an object may leave ms out; the place is the closing bracket,
  // column 32. The inner array is one short as well, but voice may be missing there.
  EXPECT_EQ(through_text<StageSwitch>(R"(["tts",["cloud","el","m"],"x",1])"),
            "invalid length 4, expected struct StageSwitch with 5 elements at line 1 column 32");
  EXPECT_EQ(through_text<StageSwitch>(R"(["tts",["cloud","el","m"],"x",1,7])"),
            R"({"stage":"tts","to":{"kind":"cloud","provider":"el","model":"m","voice":null},"cause":"x","at_ms":1,"ms":7})");
  // ms is unsigned, so -1 is refused by range and not by type. Column 68 is the last character of
  // the number.
  EXPECT_EQ(through_text<StageSwitch>(R"({"stage":"tts","to":["cloud","el","m"],"cause":"x","at_ms":1,"ms":-1})"),
            "invalid value: integer `-1`, expected u32 at line 1 column 68");
}

}  // namespace
}  // namespace corvane
