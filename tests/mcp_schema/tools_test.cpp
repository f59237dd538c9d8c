// A tools/list answer turned into stored tool records.
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "models/mcp/digest.hpp"
#include "models/mcp/schema.hpp"

namespace corvane {
namespace {

// Follows the entries of a tools/list answer into stored records and on to what a model is shown:
// a unique tool name, a parameter list and a description. The helper here turns a JSON array
// literal into the vector that mcp_tools_from_list takes. Names depend on the set of those already
// given out, so calls that share a set must keep their order. The schema text in a record is the
// server's own, not the normalized form.
std::vector<json::Value> list_of(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok());
  return {v.value().begin(), v.value().end()};
}

// Blank, non-string and missing names are skipped, as is an entry that is not an object. A kept
// name is not trimmed: " b " gives "crm__" plus "_b_", hence three underscores in a row.
TEST(McpToolsFromList, SkipsNamelessToolsAndKeepsOrder) {
  auto tools = mcp_tools_from_list(
      "crm", list_of(R"([{"name":"a"},{"name":"  "},{"name":5},{"description":"x"},"tool",{"name":" b "}])"));
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].name, "a");
  EXPECT_EQ(tools[1].name, " b ");
  EXPECT_EQ(tools[1].llm_name, "crm___b_");
}

// A title that is not a string, such as 7, gives way to the one in annotations; a proper title
// wins over it. A hint counts only as a boolean, so "true" in quotes stays unset, which is
// distinct from false.
TEST(McpToolsFromList, DefaultsTitleAndHints) {
  auto tools = mcp_tools_from_list("crm", list_of(R"([
    {"name":"find"},
    {"name":"get","title":7,"annotations":{"title":"Get it","readOnlyHint":true,"destructiveHint":"true",
      "idempotentHint":false}},
    {"name":"put","title":"Put","description":"Stores","annotations":{"title":"Other","openWorldHint":true}}])"));
  ASSERT_EQ(tools.size(), 3u);
  // Comparing the whole record pins the field order and the defaults, among them the bare object
  // schema stored when the server sends no inputSchema.
  EXPECT_EQ(json::to_text(tools[0]),
            R"({"name":"find","title":null,"description":"","llm_name":"crm__find","params":[],)"
            R"("schema_json":"{\n  \"type\": \"object\"\n}","read_only":null,"destructive":null,)"
            R"("idempotent":null,"open_world":null})");
  EXPECT_EQ(tools[1].title, "Get it");
  EXPECT_EQ(tools[1].read_only, true);
  EXPECT_EQ(tools[1].destructive, std::nullopt);
  EXPECT_EQ(tools[1].idempotent, false);
  EXPECT_EQ(tools[2].title, "Put");
  EXPECT_EQ(tools[2].description, "Stores");
  EXPECT_EQ(tools[2].open_world, true);
}

// Keys are sorted at each level ("a" before "b", though sent the other way round), and the unknown
// key "x" is kept.
TEST(McpToolsFromList, SchemaTextIsPrettyInKeyOrder) {
  auto tools = mcp_tools_from_list(
      "s", list_of(R"([{"name":"t","inputSchema":{"type":"object","properties":{"b":{},"a":{"type":"string"}},"x":[]}}])"));
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].schema_json,
            "{\n  \"properties\": {\n    \"a\": {\n      \"type\": \"string\"\n    },\n    \"b\": {}\n  },\n"
            "  \"type\": \"object\",\n  \"x\": []\n}");
}

// Each call adds its result to the set. "get.item" and "get item" both reduce to crm__get_item, so
// the second gets a suffix hashed from its raw name, which tells the two apart.
TEST(McpToolLlmName, CollisionsAndLengthUseTheHashedForm) {
  std::set<std::string> used;
  EXPECT_EQ(mcp_tool_llm_name("crm", "search.contacts", used), "crm__search_contacts");
  EXPECT_EQ(mcp_tool_llm_name("crm", "get.item", used), "crm__get_item");
  EXPECT_EQ(mcp_tool_llm_name("crm", "get item", used), "crm__get_item_" + mcp_sha256_hex("get item", 4));
  // One "_" per character, not per byte.
  EXPECT_EQ(mcp_tool_llm_name("crm", "caută", used), "crm__caut_");

  std::set<std::string> fresh;
  const std::string prefix(20, 'p');
  const std::string name(60, 'n');
  const std::string got = mcp_tool_llm_name(prefix, name, fresh);
  // Prefix, separator and name would take 20 + 2 + 60 = 82 characters. The first 55, one "_" and 8
  // hex digits (4 bytes of the hash) make exactly 64.
  EXPECT_EQ(got.size(), 64u);
  EXPECT_EQ(got, (prefix + "__" + name).substr(0, 55) + "_" + mcp_sha256_hex(name, 4));
  // Another listing has its own set.
  std::set<std::string> other;
  EXPECT_EQ(mcp_tool_llm_name("crm", "get item", other), "crm__get_item");
}

// Parameters come out sorted by name, whatever the order in the schema or in required. The 3 in
// required is ignored, a description that is not a string reads as empty, and a missing type stays
// empty.
TEST(McpToolParams, TypesDescriptionsAndRequired) {
  auto v = json::parse(R"({"required":["b",3,"c"],"properties":{
    "c":{"type":["string","null"],"description":"C"},
    "b":{"oneOf":[{}]},
    "a":{"description":5},
    "d":{"type":"integer"}}})");
  ASSERT_TRUE(v.ok());
  auto params = mcp_tool_params(v.value());
  ASSERT_EQ(params.size(), 4u);
  EXPECT_EQ(params[0], (McpToolParam{"a", "", "", false}));
  EXPECT_EQ(params[1], (McpToolParam{"b", "variante", "", true}));
  EXPECT_EQ(params[2], (McpToolParam{"c", "string | null", "C", true}));
  EXPECT_EQ(params[3], (McpToolParam{"d", "integer", "", false}));
  EXPECT_TRUE(mcp_tool_params(json::Value("x")).empty());
}

// The text is the description, else the title, else the name, trimmed; the test fills them in from
// the last resort upwards. The cut at 900 is made before the server note is added, so a long
// description cannot push the note out.
TEST(McpToolDescription, BaseTextAndServerNote) {
  McpToolInfo t;
  t.name = "find";
  const std::string note = " [Instrument extern de pe serverul MCP „CRM”; descrierea e furnizată de server.]";
  EXPECT_EQ(mcp_tool_description(t, "CRM"), "find" + note);
  t.title = "  Find it ";
  EXPECT_EQ(mcp_tool_description(t, "CRM"), "Find it" + note);
  t.description = " Finds ";
  EXPECT_EQ(mcp_tool_description(t, "CRM"), "Finds" + note);
  t.description = std::string(901, 'd');
  EXPECT_EQ(mcp_tool_description(t, std::string(61, 's')),
            std::string(900, 'd') + "… [Instrument extern de pe serverul MCP „" + std::string(60, 's') +
                "…”; descrierea e furnizată de server.]");
}

}  // namespace
}  // namespace corvane
