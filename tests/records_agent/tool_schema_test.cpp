// The argument schema a tool's parameters give the language model.
#include <gtest/gtest.h>

#include "models/agent/tool_def.hpp"

namespace corvane {
namespace {

ToolParam param(std::string name, ToolParamType type, bool required, std::vector<std::string> values = {}) {
  ToolParam p;
  p.name = std::move(name);
  p.type = type;
  // Built from p.name because name has been moved from above.
  p.description = "d " + p.name;
  p.required = required;
  p.enum_values = std::move(values);
  return p;
}

// Two orders meet in one schema. The properties come out as area, city, count, whatever order the
// parameters had, while required lists city before area as the parameters do and leaves out the
// optional count.
TEST(ToolSchema, SortsPropertiesByNameAndKeepsRequiredInParameterOrder) {
  ToolDef t;
  // The rule sorts by name: count comes before city.
  t.params = {param("city", ToolParamType::string, true, {"A", "B"}),
              param("count", ToolParamType::integer, false),
              param("area", ToolParamType::string, true)};
  // The dumped text is compared because it shows the order of the keys as well as their values.
  EXPECT_EQ(json::dump(tool_parameters_schema(t)),
            R"({"properties":{"area":{"description":"d area","type":"string"},)"
            R"("city":{"description":"d city","enum":["A","B"],"type":"string"},)"
            R"("count":{"description":"d count","type":"integer"}},)"
            R"("required":["city","area"],"type":"object"})");
}

// Values on a number or boolean parameter are dropped, and a string parameter with an empty list
// gets no enum key rather than an empty one.
TEST(ToolSchema, EnumOnlyForStringParameters) {
  ToolDef t;
  t.params = {param("n", ToolParamType::number, false, {"1", "2"}),
              param("b", ToolParamType::boolean, false, {"x"}),
              param("s", ToolParamType::string, false, {})};
  const auto schema = tool_parameters_schema(t);
  for (const char* name : {"n", "b", "s"}) {
    EXPECT_FALSE(schema["properties"][name].contains("enum")) << name;
  }
}

// Both keys are written even when empty, so a reader of the schema finds them without parameters
// too.
TEST(ToolSchema, NoParametersGiveEmptyObjectAndList) {
  EXPECT_EQ(json::dump(tool_parameters_schema(ToolDef{})), R"({"properties":{},"required":[],"type":"object"})");
}

TEST(ToolSchema, LaterParameterOfTheSameNameWins) {
  ToolDef t;
  t.params = {param("x", ToolParamType::string, true), param("x", ToolParamType::integer, false)};
  // param would give both entries the description "d x", so this one is changed to show which of
  // the two the property was built from.
  t.params[1].description = "later";
  const auto schema = tool_parameters_schema(t);
  ASSERT_EQ(schema["properties"].size(), 1u);
  EXPECT_EQ(schema["properties"]["x"]["type"], "integer");
  EXPECT_EQ(schema["properties"]["x"]["description"], "later");
  // The earlier one was required; its name stays in the list.
  EXPECT_EQ(json::dump(schema["required"]), R"(["x"])");
}

TEST(ToolSchema, EmptyDescriptionIsKept) {
  ToolDef t;
  t.params = {param("q", ToolParamType::string, false)};
  t.params[0].description.clear();
  EXPECT_EQ(json::dump(tool_parameters_schema(t)["properties"]["q"]), R"({"description":"","type":"string"})");
}

}  // namespace
}  // namespace corvane
