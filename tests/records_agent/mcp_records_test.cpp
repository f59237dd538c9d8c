// MCP server configurations, listed tools and an agent's links to servers.
#include <gtest/gtest.h>

#include "cases.hpp"
#include "fixtures.hpp"
#include "models/agent/mcp_records.hpp"

namespace corvane {
namespace {

using namespace rectest;

// What a configuration with nothing but a name is written as: all 12 keys, with defaults filled
// in. The rows change single keys of it through edit, whose search text includes the key because
// values like `[]` occur more than once.
const std::string kConfigOut =
    R"({"name":"CRM","transport":"http","url":"","command":"","args":[],"cwd":null,"env":[],"auth":"none",)"
    R"("bearer_token":"","headers":[],"timeout_ms":8000,"enabled":true})";
// The four hints are null when not given, which is kept apart from false: a tool that says nothing
// about `destructive` is not one that denies it.
const std::string kToolInfoOut =
    R"({"name":"find","title":null,"description":"d","llm_name":"crm__find","params":[],"schema_json":"{}",)"
    R"("read_only":null,"destructive":null,"idempotent":null,"open_world":null})";

// `name` is the only required field, so `["CRM"]` is a complete configuration while `[]` fails
// with length 0.
TEST(McpServerConfigTable, ReadAndWrite) {
  // Null is fine for `cwd`, which is optional and has null as its default, but not for `url`,
  // whose default is an empty string. Nested entries may use the array shape inside an object:
  // `["H","••••1234",true]` comes back with its keys named, and its value text unchanged. An entry
  // without `secret` gets false, but one without `value` fails the whole configuration. A negative
  // timeout is refused as an invalid value, not as an invalid type, since it is still an integer.
  run_cases({
      ok("McpServerConfig", R"({"name":"CRM"})", kConfigOut),
      ok_value("McpServerConfig", R"({"name":"CRM"})", kConfigOut),
      ok("McpServerConfig", R"(["CRM"])", kConfigOut),
      ok("McpServerConfig", R"({"name":"CRM","cwd":null})", kConfigOut),
      ok("McpServerConfig", R"({"name":"CRM","auth":"oauth","transport":"stdio","cwd":"/tmp"})",
         edit(edit(edit(kConfigOut, R"("auth":"none")", R"("auth":"oauth")"), R"("transport":"http")",
                   R"("transport":"stdio")"),
              R"("cwd":null)", R"("cwd":"/tmp")")),
      ok("McpServerConfig", R"({"name":"CRM","env":[{"name":"K","value":"v"}],"headers":[["H","••••1234",true]]})",
         edit(edit(kConfigOut, R"("env":[])", R"("env":[{"name":"K","value":"v","secret":false}])"),
              R"("headers":[])", R"("headers":[{"name":"H","value":"••••1234","secret":true}])")),
      bad("McpServerConfig", "{}", "missing field `name`"),
      bad("McpServerConfig", "[]", "invalid length 0, expected struct McpServerConfig with 12 elements"),
      bad("McpServerConfig", R"({"name":"CRM","transport":"HTTP"})",
          "unknown variant `HTTP`, expected one of `http`, `sse`, `stdio`"),
      bad("McpServerConfig", R"({"name":"CRM","auth":"basic"})",
          "unknown variant `basic`, expected one of `none`, `bearer`, `headers`, `oauth`"),
      bad("McpServerConfig", R"({"name":"CRM","url":null})", "invalid type: null"),
      bad("McpServerConfig", R"({"name":"CRM","env":[{"name":"K"}]})", "missing field `value`"),
      bad("McpServerConfig", R"({"name":"CRM","timeout_ms":-5})", "invalid value: integer `-5`"),
      bad_value("McpServerConfig", R"("CRM")", "invalid type: string \"CRM\", expected struct McpServerConfig"),
      ok("McpKeyValue", R"({"name":"K","value":"v"})", R"({"name":"K","value":"v","secret":false})"),
      bad("McpKeyValue", R"(["K"])", "invalid length 1, expected struct McpKeyValue with 3 elements"),
      bad("McpKeyValue", "1", "invalid type: integer `1`, expected struct McpKeyValue"),
  });
}

// The first six positions have to be present in an array, and the four hints after them may be cut
// off. Six elements are therefore enough and five are not.
TEST(McpToolTable, ReadAndWrite) {
  // An array cannot skip a position, so an unset title is passed as null there, whereas an object
  // just leaves the key out. In the eight-element row, `true,false` fill `read_only` and
  // `destructive`, and the last two hints stay null. `params` has no default: a tool without
  // parameters must say `[]`. A parameter's `type` is free text, so `anything` passes, unlike the
  // fixed words for `transport` and `auth`.
  run_cases({
      ok("McpToolInfo", R"({"name":"find","description":"d","llm_name":"crm__find","params":[],"schema_json":"{}"})",
         kToolInfoOut),
      ok("McpToolInfo", R"(["find",null,"d","crm__find",[],"{}"])", kToolInfoOut),
      ok("McpToolInfo",
         R"(["find","Find","d","crm__find",[{"name":"q","type":"string","description":"","required":true}],"{}",true,false])",
         edit(edit(edit(kToolInfoOut, R"("title":null)", R"("title":"Find")"), R"("params":[])",
                   R"("params":[{"name":"q","type":"string","description":"","required":true}])"),
              R"("read_only":null,"destructive":null)", R"("read_only":true,"destructive":false)")),
      bad("McpToolInfo", R"(["find",null,"d","crm__find",[]])",
          "invalid length 5, expected struct McpToolInfo with 10 elements"),
      bad("McpToolInfo", R"({"name":"find","description":"d","llm_name":"crm__find","params":[]})",
          "missing field `schema_json`"),
      bad("McpToolInfo", R"({"name":"find","description":"d","llm_name":"x","schema_json":"{}"})",
          "missing field `params`"),
      bad("McpToolParam", R"({"name":"q","type":"string","description":""})", "missing field `required`"),
      bad("McpToolParam", R"(["q","string",""])", "invalid length 3, expected struct McpToolParam with 4 elements"),
      ok("McpToolParam", R"(["q","anything","",false])",
         R"({"name":"q","type":"anything","description":"","required":false})"),
  });
}

// A link needs only the server's id; the rest is filled in.
TEST(AgentMcpServerTable, ReadAndWrite) {
  // Expected for both the object and the one-element array: enabled, an empty tool list, and a
  // flexible preamble.
  const std::string out =
      R"({"server_id":"s1","enabled":true,"allowed_tools":[],"preamble":{"mode":"flexible","phrases":[]}})";
  // Defaults also apply one level down, so a preamble with only a mode gets an empty `phrases`.
  // Leaving out `enabled`, `allowed_tools` or `preamble` gives the default, but an explicit null
  // is an error for each of the three.
  run_cases({
      ok("AgentMcpServer", R"({"server_id":"s1"})", out),
      ok_value("AgentMcpServer", R"(["s1"])", out),
      ok("AgentMcpServer", R"({"server_id":"s1","enabled":false,"allowed_tools":["a","b"],"preamble":{"mode":"exact"}})",
         R"({"server_id":"s1","enabled":false,"allowed_tools":["a","b"],"preamble":{"mode":"exact","phrases":[]}})"),
      bad("AgentMcpServer", "{}", "missing field `server_id`"),
      bad("AgentMcpServer", "[]", "invalid length 0, expected struct AgentMcpServer with 4 elements"),
      bad("AgentMcpServer", R"({"server_id":"s1","enabled":null})", "invalid type: null"),
      bad("AgentMcpServer", R"({"server_id":"s1","allowed_tools":null})", "invalid type: null"),
      bad("AgentMcpServer", R"({"server_id":"s1","preamble":null})", "invalid type: null"),
  });
}

}  // namespace
}  // namespace corvane
