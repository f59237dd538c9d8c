// Tool-argument checks against a tool's schema, and reasoning reduced to text.
#include <gtest/gtest.h>

#include "engine/text/tool_args.hpp"
#include "i18n/language.hpp"

namespace corvane::engine {
namespace {

json::Value schema(std::string_view text) { return json::parse(text).value(); }

// The validator returns a variant whose string alternative is the problem message. Any other
// alternative means the arguments were accepted, and "ok" lets one table hold both outcomes.
std::string problem(const json::Value& s, std::string_view args) {
  auto r = tool_args_validate(s, args);
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : std::string("ok");
}

TEST(ToolArgs, MessageTable) {
  const LanguageOverride en(1);
  // Keys not listed under properties are refused, also inside client, where the message gives the
  // full path "client.x".
  const json::Value s = schema(R"({"type":"object","required":["client"],"properties":{
      "client":{"type":"object","properties":{"name":{"type":"string"}}},
      "list":{"type":"array","items":{"type":"integer"}},
      "n":{"type":"integer"},"x":{"type":"number"},
      "kind":{"enum":["a","b",1]},
      "when":{"anyOf":[{"type":"string"},{"type":"null"}]}}})");
  // Blank arguments are read as an empty object, so the first complaint is the missing client. An
  // integer may be written 3.0 but not 3.5, and a number field takes the integer 3. With two
  // unknown keys, the message names "a" although "b" is written first.
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"   ", "The required argument “client” is missing."},
      {"[1]", "The arguments must be a JSON object."},
      {"{\"client\":", "The arguments aren't valid JSON."},
      {R"({"client":{}})", "ok"},
      {R"({"client":{"x":1}})", "The tool has no “client.x” argument."},
      {R"({"client":{},"list":[1,2,"3"]})", "“list[2]” must be integer, not string."},
      {R"({"client":{},"n":3.0})", "ok"},
      {R"({"client":{},"n":3.5})", "“n” must be integer, not number."},
      {R"({"client":{},"x":3})", "ok"},
      {R"({"client":{},"b":1,"a":2})", "The tool has no “a” argument."},
      {R"({"client":{},"kind":"b"})", "ok"},
      {R"({"client":{},"kind":1.0})", "“kind”: this value isn't allowed."},
      {R"({"client":{},"when":5})", "No allowed form matches “when”."},
      {R"({"client":{},"when":null})", "ok"},
      {R"({"client":"x"})", "“client” must be object, not string."},
  };
  for (const auto& c : cases) EXPECT_EQ(problem(s, c.args), c.message) << c.args;
}

TEST(ToolArgs, EmptyPropertiesAndDepth) {
  const LanguageOverride ro(0);
  // Empty `properties` refuses any key at the top, accepts any below.
  EXPECT_EQ(problem(schema(R"({"properties":{}})"), R"({"a":1})"), "Instrumentul nu are argumentul „a”.");
  // At the top, empty properties describe a tool without parameters, so a key is an error; in a
  // nested object they say nothing about its keys.
  EXPECT_EQ(problem(schema(R"({"properties":{"o":{"properties":{}}}})"), R"({"o":{"z":1}})"), "ok");
  EXPECT_EQ(problem(schema(R"({"type":"object"})"), "[]"), "Argumentele trebuie să fie un obiect JSON.");
  // Empty arguments become an object before the type check, hence "nu object". The whole argument
  // value has no path, so the message uses a general word instead of a quoted name.
  EXPECT_EQ(problem(schema(R"({"type":"array"})"), ""), "argumentele trebuie să fie array, nu object.");
  // Deep nesting is accepted unchecked below depth 12.
  std::string deep_schema = R"({"type":"string"})";
  // The number breaks the innermost string type on purpose. The result can be "ok" only if the
  // check stops before reaching it.
  std::string deep_value = "1";
  // Thirteen layers put the mismatch just past the depth limit. Schema and value are wrapped
  // together so that their levels stay aligned.
  for (int i = 0; i < 13; ++i) {
    deep_schema = R"({"properties":{"k":)" + deep_schema + "}}";
    deep_value = R"({"k":)" + deep_value + "}";
  }
  EXPECT_EQ(problem(schema(deep_schema), deep_value), "ok");
}

TEST(ToolArgs, LabelsInEachLanguage) {
  const json::Value s = schema(R"({"properties":{"a":{"type":"string"}}})");
  // Type names stay in JSON terms in every language; only the sentence and its quotes change.
  const char* expected[] = {"„a” trebuie să fie string, nu boolean.", "“a” must be string, not boolean.",
                            "«a» deve essere string, non boolean.", "«a» debe ser string, no boolean."};
  for (std::uint8_t lang = 0; lang < 4; ++lang) {
    const LanguageOverride over(lang);
    EXPECT_EQ(problem(s, R"({"a":true})"), expected[lang]);
  }
}

TEST(Reasoning, Shapes) {
  // A missing value is passed on as nullopt and not parsed, since absent reasoning and a JSON
  // value are separate inputs.
  auto run = [](std::optional<std::string_view> text) {
    if (!text) return reasoning_text_extract(std::nullopt);
    return reasoning_text_extract(json::parse(*text).value());
  };
  const struct {
    std::optional<std::string_view> raw;
    // The flag is true only when reasoning was present but left no readable text. One readable
    // part clears it: a redacted item followed by thinking "a" gives "a" and false. Summary parts
    // are joined by an empty line, with blank ones skipped, and plain answer text never counts as
    // reasoning.
    ReasoningText expected;
  } cases[] = {
      {std::nullopt, {}},
      {"\"text\"", {}},
      {R"({"reasoning_content":"  Gândesc.  "})", {"Gândesc.", false}},
      {R"({"reasoning_content":""})", {}},
      {R"([{"type":"redacted_thinking","data":"x"}])", {std::nullopt, true}},
      {R"([{"type":"redacted_thinking"},{"type":"thinking","thinking":"a"}])", {"a", false}},
      {R"([{"type":"reasoning","summary":[{"text":"s1"},{"text":" "},{"text":"s2"}]},{"type":"text","text":"x"}])",
       {"s1\n\ns2", false}},
      {R"([{"type":"reasoning","summary":[]}])", {std::nullopt, true}},
      {R"([{"text":"t","thought":true},{"text":"answer","thoughtSignature":"sig"}])", {"t", false}},
      {R"([{"text":"answer","thoughtSignature":"sig"}])", {std::nullopt, true}},
      {R"([{"thought":true}])", {std::nullopt, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.raw), c.expected) << c.raw.value_or("none");
}

}  // namespace
}  // namespace corvane::engine
