// Input schemas reduced to the form every model client accepts.
#include <gtest/gtest.h>

#include "models/mcp/schema.hpp"

namespace corvane {
namespace {

// Puts JSON Schema texts through mcp_input_schema_normalize and mcp_json_text_schema and compares
// the dumped result with an exact string. The helper here turns a literal into a value, and
// property() wraps a fragment as property "p" of an object schema, so that the rules for nested
// schemas are tested apart from those for the top level. Expected texts must list their keys
// alphabetically, as the dump does. A literal that does not parse fails an expectation and goes on
// as a default value, so the mismatch after it is only a consequence.
json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v ? v.value() : json::Value();
}

// The rewrite of one property, seen through a top-level object schema.
std::string property(std::string_view prop) {
  // The raw string leaves two braces open and "}}" closes them, so prop must be one complete JSON
  // value: {} gives {"type":"object","properties":{"p":{}}}.
  auto out = mcp_input_schema_normalize(parsed(std::string(R"j({"type":"object","properties":{"p":)j") +
                                               std::string(prop) + "}}"));
  return json::dump(out["properties"]["p"]);
}

// Whatever comes in, even true or a union of scalars, leaves as an object with properties,
// required and type. Where properties are given, required keeps only strings that name one of
// them: ["x","y",1] with x alone gives ["x"]. With no properties key, ["a",2] still keeps "a". The
// allOf row merges its branches: the later type of "a" (number) replaces string, and the required
// lists are joined.
TEST(McpSchemaNormalize, TopLevel) {
  const std::pair<std::string, std::string> cases[] = {
      {R"j({"type":"object","properties":{"a":{"type":["integer","null"]}}})j",
       R"j({"properties":{"a":{"type":"integer"}},"required":[],"type":"object"})j"},
      {R"j({})j", R"j({"properties":{},"required":[],"type":"object"})j"},
      {R"j(true)j", R"j({"properties":{},"required":[],"type":"object"})j"},
      {R"j({"anyOf":[{"type":"object"},{"type":"object","properties":{}}]})j",
       R"j({"properties":{},"required":[],"type":"object"})j"},
      {R"j({"properties":{"x":{"type":"string"}},"required":["x","y",1],"title":"T","additionalProperties":false})j",
       R"j({"properties":{"x":{"type":"string"}},"required":["x"],"type":"object"})j"},
      {R"j({"type":"object","required":["a",2]})j", R"j({"properties":{},"required":["a"],"type":"object"})j"},
      {R"j({"type":"object","anyOf":[{"type":"string"},{"type":"integer"}]})j",
       R"j({"properties":{},"required":[],"type":"object"})j"},
      {R"j({"allOf":[{"type":"object","properties":{"a":{"type":"string"}},"required":["a"]},
                    {"properties":{"b":{"type":"integer"},"a":{"type":"number"}},"required":["b"]}]})j",
       R"j({"properties":{"a":{"type":"number"},"b":{"type":"integer"}},"required":["a","b"],"type":"object"})j"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(json::dump(mcp_input_schema_normalize(parsed(in))), want) << in;
}

// A null variant is dropped, and a single variant left over replaces its union. An enum stays only
// when its values are all strings; otherwise they are listed in the description, after existing
// text, and a missing type becomes string. So [1,2,3] alone turns into a string described by its
// values, while {"type":"integer","enum":[1,2]} keeps integer.
TEST(McpSchemaNormalize, Properties) {
  // One character past the limit of 400: the last row expects 400 of them and then the ellipsis.
  const std::string long_text(401, 'd');
  // Of the formats here only date-time survives, and only on a string. An array without a single
  // items schema gets string items. Neither $ref row can be resolved, since the wrapper has no
  // property "x" and the other reference leads outside the document, so both become JSON text.
  const std::pair<std::string, std::string> cases[] = {
      {R"j({"anyOf":[{"type":"string"},{"type":"null"}],"description":"Nume"})j",
       R"j({"description":"Nume","type":"string"})j"},
      {R"j({"enum":[1,2,3]})j", R"j({"description":"Valori permise: 1, 2, 3.","type":"string"})j"},
      {R"j({"type":"integer","enum":[1,2],"description":"N"})j",
       R"j({"description":"N Valori permise: 1, 2.","type":"integer"})j"},
      {R"j({"enum":["a",2]})j", R"j({"description":"Valori permise: \"a\", 2.","type":"string"})j"},
      {R"j({"enum":[]})j", R"j({"description":"Valori permise: .","type":"string"})j"},
      {R"j({"type":"string","enum":["a","b"]})j", R"j({"enum":["a","b"],"type":"string"})j"},
      {R"j({"const":"x"})j", R"j({"enum":["x"],"type":"string"})j"},
      {R"j({"type":"string","format":"email"})j", R"j({"type":"string"})j"},
      {R"j({"type":"string","format":"date-time"})j", R"j({"format":"date-time","type":"string"})j"},
      {R"j({"type":"integer","format":"date-time"})j", R"j({"type":"integer"})j"},
      {R"j({"type":"array"})j", R"j({"items":{"type":"string"},"type":"array"})j"},
      {R"j({"type":"array","items":[{"type":"integer"}]})j", R"j({"items":{"type":"string"},"type":"array"})j"},
      {R"j({"properties":{"x":{}}})j", R"j({"properties":{"x":{"type":"string"}},"type":"object"})j"},
      {R"j({})j", R"j({"type":"string"})j"},
      {R"j(null)j", R"j({"type":"string"})j"},
      {R"j({"type":["null"]})j", R"j({"type":"string"})j"},
      {R"j({"oneOf":[{"type":"string"},{"type":"integer"}]})j", R"j({"anyOf":[{"type":"string"},{"type":"integer"}]})j"},
      {R"j({"type":"integer","minimum":1,"maximum":9,"default":3,"pattern":"x","minLength":2})j",
       R"j({"maximum":9,"minimum":1,"type":"integer"})j"},
      {R"j({"$ref":"#/properties/x","description":"D"})j",
       R"j({"description":"D (valoare JSON scrisă ca text)","type":"string"})j"},
      {R"j({"$ref":"https://x/s.json"})j", R"j({"description":"Valoare JSON scrisă ca text.","type":"string"})j"},
      {R"j({"type":"string","description":")j" + long_text + R"j("})j",
       R"j({"description":")j" + std::string(400, 'd') + R"j(…","type":"string"})j"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(property(in), want) << in;
}

// A reference is replaced by its target, found under $defs or definitions, and a description
// beside the $ref wins over the target's: "Root", not "A node". Node refers to itself through
// "next"; that inner reference is met while Node is being expanded and becomes JSON text, without
// which the expansion would not end.
TEST(McpSchemaNormalize, ReferencesResolveOnceAndCyclesStop) {
  auto out = mcp_input_schema_normalize(parsed(R"j({"type":"object","properties":{
      "n":{"$ref":"#/$defs/Node","description":"Root"},
      "d":{"$ref":"#/definitions/Day"}},
    "$defs":{"Node":{"type":"object","description":"A node","properties":{"next":{"$ref":"#/$defs/Node"}}}},
    "definitions":{"Day":{"type":"string","format":"date-time"}}})j"));
  EXPECT_EQ(json::dump(out["properties"]["n"]),
            R"j({"description":"Root","properties":{"next":{"description":"Valoare JSON scrisă ca text.","type":"string"}},"type":"object"})j");
  EXPECT_EQ(json::dump(out["properties"]["d"]), R"j({"format":"date-time","type":"string"})j");
}

TEST(McpSchemaNormalize, DepthSevenBecomesJsonText) {
  // The property is at depth 1; six nested "items" below it reach depth 7.
  std::string node = R"j({"type":"string","description":"leaf"})j";
  // Each round wraps the previous text from outside, so the leaf stays innermost: "p" at depth 1
  // plus six items levels puts it at 7.
  for (int i = 0; i < 6; ++i) node = R"j({"type":"array","items":)j" + node + "}";
  // Only the leaf is rewritten; its own description is kept, with the suffix added. The six arrays
  // around it stay as they were.
  std::string want = R"j({"description":"leaf (valoare JSON scrisă ca text)","type":"string"})j";
  for (int i = 0; i < 6; ++i) want = R"j({"items":)j" + want + R"j(,"type":"array"})j";
  EXPECT_EQ(property(node), want);
}

// Without a description the whole sentence is used, with one only the suffix in brackets. The 500
// characters come back whole, so the cut at 400 seen in the property cases is not made by this
// function.
TEST(McpJsonTextSchema, WithAndWithoutDescription) {
  EXPECT_EQ(json::dump(mcp_json_text_schema(std::nullopt)), R"j({"description":"Valoare JSON scrisă ca text.","type":"string"})j");
  EXPECT_EQ(json::dump(mcp_json_text_schema(std::string(500, 'x'))),
            R"j({"description":")j" + std::string(500, 'x') + R"j( (valoare JSON scrisă ca text)","type":"string"})j");
}

}  // namespace
}  // namespace corvane
