// MCP conversions on the sizes a large server sends: an input schema of 200
// properties through definitions six levels deep, a listing of 500 tools, a
// 1 MB text answer, and the connection fingerprint.
// Targets: BM_SchemaNormalize < 2 ms, BM_ToolsFromList < 25 ms,
// BM_ResultText < 10 ms, BM_Fingerprint < 20 µs.
#include <benchmark/benchmark.h>

#include <string>

#include "models/mcp/result_text.hpp"
#include "models/mcp/schema.hpp"
#include "mcp/store.hpp"

namespace corvane {
namespace {

// Meant for the literals below, which must be valid JSON: a parse error is not handled here.
json::Value value(std::string_view text) { return json::parse(text).value(); }

// Level k refers to level k + 1; the last level is a plain object.
json::Value deep_schema() {
  json::Value defs = json::Value::object();
  for (int level = 0; level < 6; ++level) {
    // Each level mixes several forms: an enum without a type, a type that allows null, and a
    // required name, `missing`, that `properties` does not have.
    json::Value node = value(R"({"type":"object","properties":{"name":{"type":"string","description":"Numele"},
      "kind":{"enum":[1,2,3]},"when":{"type":["string","null"],"format":"date-time"}},"required":["name","missing"]})");
    node["description"] = "Nivelul " + std::to_string(level);
    // L0 points to L1 and so on up to L4, which points to L5. L5 gets no `next`, so the chain ends
    // and has no cycle.
    if (level < 5) node["properties"]["next"]["$ref"] = "#/$defs/L" + std::to_string(level + 1);
    defs["L" + std::to_string(level)] = node;
  }
  json::Value schema = value(R"({"type":"object"})");
  schema["$defs"] = defs;
  // The remainder of `i` by 4 picks the form, 50 properties of each: p0 is a reference, p1 a
  // nullable integer, p2 an array, p3 an `allOf`. Each of the 50 references leads into the whole
  // chain of six levels.
  for (int i = 0; i < 200; ++i) {
    const std::string key = "p" + std::to_string(i);
    if (i % 4 == 0) {
      schema["properties"][key] = value(R"({"$ref":"#/$defs/L0"})");
      // The description stands beside the `$ref`, so the property has a text of its own besides
      // that of L0.
      schema["properties"][key]["description"] = "Parametrul " + key;
    } else if (i % 4 == 1) {
      schema["properties"][key] = value(R"({"anyOf":[{"type":"integer"},{"type":"null"}]})");
    } else if (i % 4 == 2) {
      schema["properties"][key] = value(R"({"type":"array","items":{"const":"x"}})");
    } else {
      schema["properties"][key] = value(R"({"allOf":[{"type":"string"},{"description":"Text"}]})");
    }
  }
  return schema;
}

void BM_SchemaNormalize(benchmark::State& state) {
  const json::Value schema = deep_schema();
  // The schema is built once, outside the timing, and is const, so each iteration starts from the
  // same input.
  for (auto _ : state) benchmark::DoNotOptimize(mcp_input_schema_normalize(schema));
}
BENCHMARK(BM_SchemaNormalize)->Unit(benchmark::kMillisecond);

void BM_ToolsFromList(benchmark::State& state) {
  std::vector<json::Value> tools;
  for (int i = 0; i < 500; ++i) {
    json::Value schema = value(R"({"type":"object","required":["arg0"]})");
    for (int p = 0; p < 8; ++p) {
      // Indexing creates the missing `properties` and argument objects in place; the reference
      // then fills the new entry directly.
      auto& prop = schema["properties"]["arg" + std::to_string(p)];
      prop["type"] = "string";
      prop["description"] = "Argumentul " + std::to_string(p);
    }
    // Names come in pairs that differ in their last character alone: `i` 6 and 7 give "tool.3."
    // and "tool.3 ".
    json::Value tool = value(R"({"description":"Caută în CRM după nume, telefon sau e-mail.",
      "annotations":{"readOnlyHint":true,"title":"Instrument"}})");
    // Every other name collides after sanitising, so half take the hashed form.
    tool["name"] = "tool." + std::to_string(i / 2) + (i % 2 ? " " : ".");
    tool["inputSchema"] = schema;
    tools.push_back(std::move(tool));
  }
  for (auto _ : state) benchmark::DoNotOptimize(mcp_tools_from_list("crm", tools));
}
BENCHMARK(BM_ToolsFromList)->Unit(benchmark::kMillisecond);

void BM_ResultText(benchmark::State& state) {
  // `size()` counts bytes, not letters, and the accented letters take two each in UTF-8. Whole
  // pieces are added until 1 MiB is reached, so the text ends at most one piece past it and never
  // inside a letter.
  std::string text;
  while (text.size() < (1u << 20)) text += "Rândul cu date ăîșțâ 0123456789. ";
  json::Value result = value(R"({"content":[{"type":"text"}]})");
  result["content"][0]["text"] = text;
  for (auto _ : state) benchmark::DoNotOptimize(mcp_tool_result_text(result));
}
BENCHMARK(BM_ResultText)->Unit(benchmark::kMillisecond);

void BM_Fingerprint(benchmark::State& state) {
  // The transport keeps its default. The configuration is filled once, so the loop times the
  // fingerprint alone.
  McpResolvedConfig c;
  c.url = "https://crm.example.test/mcp";
  c.headers = {{"X-Key", "hdr-secret-value-1"}, {"X-Team", "vanzari"}};
  c.bearer = "tok-0123456789abcdef";
  c.env = {{"PATH", "/usr/bin"}};
  for (auto _ : state) benchmark::DoNotOptimize(mcp_config_fingerprint(c, 8000));
}
// Microseconds, unlike the benchmarks above: the target of 20 µs would read as 0.02 in
// milliseconds.
BENCHMARK(BM_Fingerprint)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
