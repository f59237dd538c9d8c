// Tool definitions, their headers, parameters and preambles.
#include <gtest/gtest.h>

#include "cases.hpp"
#include "fixtures.hpp"
#include "models/agent/tool_def.hpp"

namespace corvane {
namespace {

using namespace rectest;

// These seven members are enough for a ToolDef to be read. They stand without braces so that
// kToolOut and tool_with can go on after a comma. kToolOut opens with this same text, so the
// members have to stay in the order in which a ToolDef is written.
const std::string kRequired =
    R"("id":"t1","kind":"http","name":"book","description":"Books","enabled":true,"method":"POST","url":"https://x/{day}")";
const std::string kToolMinimal = "{" + kRequired + "}";
// The written form of a ToolDef read from the seven members alone: the four left out appear with
// their defaults. Many cases derive their expected text from it by swapping one fragment, such as
// 10000 for 0, so a changed default has to be followed in those fragments.
const std::string kToolOut =
    "{" + kRequired + R"(,"headers":[],"params":[],"timeout_ms":10000,"preamble":{"mode":"flexible","phrases":[]}})";

// extra is one or more members without outer braces or a leading comma. Naming a member that
// kRequired already has gives an object with that key twice, which the duplicate case for enabled
// relies on.
std::string tool_with(const std::string& extra) { return "{" + kRequired + "," + extra + "}"; }

// A record may come as an object or as an array in declaration order. Seven elements suffice and
// the last four take their defaults; with six the message names the full count of 11. The plain
// and the _value rows report differently: for a twelfth element the first give trailing
// characters, the second an invalid length of 12.
TEST(ToolDefTable, ReadAndWrite) {
  // When several required members are absent, the first in declaration order is reported: the
  // input without id and url fails on id, the one without kind and enabled on kind. A repeated key
  // is refused as a duplicate even where its second value is null. For timeout_ms 4294967295 is
  // the last value accepted. A kind given as a one-key object is read, yet written back as the
  // plain word.
  run_cases({
      ok("ToolDef", kToolMinimal, kToolOut),
      ok_value("ToolDef", kToolMinimal, kToolOut),
      ok("ToolDef", R"(["t1","http","book","Books",true,"POST","https://x/{day}"])", kToolOut),
      bad("ToolDef", R"(["t1","http","book","Books",true,"POST"])",
          "invalid length 6, expected struct ToolDef with 11 elements"),
      bad("ToolDef", R"(["t1","http","book","Books",true,"POST","u",[],[],1,{},1])", "trailing characters"),
      bad("ToolDef", R"(["t1","http","book","Books",true,"POST","u",[],[],1,{},])", "trailing comma"),
      bad_value("ToolDef", R"(["t1","http","book","Books",true,"POST","u",[],[],1,{},1])",
                "invalid length 12, expected fewer elements in array"),
      // Missing required members, first in declaration order.
      bad("ToolDef", R"({"id":"","kind":"http","name":"n","description":"","method":"GET","url":""})",
          "missing field `enabled`"),
      bad("ToolDef", R"({"kind":"http","name":"n","description":"","enabled":true,"method":"GET"})",
          "missing field `id`"),
      bad("ToolDef", R"({"id":"","name":"n","description":"","method":"GET","url":""})", "missing field `kind`"),
      bad("ToolDef", tool_with(R"("enabled":null)"), "duplicate field `enabled`"),
      bad_value("ToolDef", R"({"id":"","kind":"http","name":"n","description":"","enabled":null,"method":"GET","url":""})",
                "invalid type: null"),
      // timeout_ms is an unsigned 32-bit integer.
      ok("ToolDef", tool_with(R"("timeout_ms":0)"), edit(kToolOut, "10000", "0")),
      ok("ToolDef", tool_with(R"("timeout_ms":4294967295)"), edit(kToolOut, "10000", "4294967295")),
      bad("ToolDef", tool_with(R"("timeout_ms":4294967296)"), "invalid value: integer `4294967296`"),
      bad("ToolDef", tool_with(R"("timeout_ms":-1)"), "invalid value: integer `-1`"),
      bad("ToolDef", tool_with(R"("timeout_ms":1.5)"), "invalid type: floating point `1.5`"),
      bad("ToolDef", tool_with(R"("timeout_ms":2.5)"), "invalid type: floating point `2.5`"),
      // Lists and the preamble refuse null.
      bad("ToolDef", tool_with(R"("headers":null)"), "invalid type: null"),
      ok("ToolDef", tool_with(R"("headers":[])"), kToolOut),
      bad("ToolDef", tool_with(R"("preamble":null)"), "invalid type: null, expected struct ToolPreamble"),
      // Exact words.
      bad("ToolDef", edit(kToolMinimal, R"("kind":"http")", R"("kind":"HTTP")"),
          "unknown variant `HTTP`, expected one of `http`, `app`, `mcp`"),
      bad("ToolDef", edit(kToolMinimal, R"("kind":"http")", R"("kind":"MCP")"), "unknown variant `MCP`"),
      ok("ToolDef", edit(kToolMinimal, R"("kind":"http")", R"("kind":"mcp")"),
         edit(kToolOut, R"("kind":"http")", R"("kind":"mcp")")),
      ok("ToolDef", edit(kToolMinimal, R"("kind":"http")", R"("kind":{"app":null})"),
         edit(kToolOut, R"("kind":"http")", R"("kind":"app")")),
      bad("ToolDef", edit(kToolMinimal, R"("method":"POST")", R"("method":"get")"),
          "unknown variant `get`, expected one of `GET`, `POST`, `PUT`, `PATCH`, `DELETE`"),
      // Unknown keys are skipped everywhere and gone when written again.
      ok("ToolDef",
         tool_with(R"("comment":{"deep":[1,{"x":null}]},"headers":[{"name":"A","value":"b","note":1}],)"
                   R"("params":[{"name":"day","type":"string","description":"","x":true}],"preamble":{"y":2})"),
         edit(edit(kToolOut, R"("headers":[])", R"("headers":[{"name":"A","value":"b","secret":false}])"),
              R"("params":[])", R"("params":[{"name":"day","type":"string","description":"","required":false,"enum_values":[]}])")),
      bad("ToolDef", tool_with(R"("comment":[1,})"), ""),
  });
}

TEST(ToolPartsTable, HeadersParamsPreambles) {
  // Leaving a member out differs from setting it to null: a preamble without mode becomes
  // flexible, one with a null mode is refused. An empty array is enough for ToolPreamble because
  // its members have defaults, while ToolHeader needs two elements and ToolParam three.
  // enum_values stay with an integer parameter when it is read and written; only
  // tool_parameters_schema leaves them out.
  run_cases({
      ok("ToolHeader", R"({"name":"X-Key","value":"v"})", R"({"name":"X-Key","value":"v","secret":false})"),
      ok("ToolHeader", R"(["X","v",true])", R"({"name":"X","value":"v","secret":true})"),
      bad("ToolHeader", R"({"name":"X"})", "missing field `value`"),
      bad("ToolHeader", R"(["X"])", "invalid length 1, expected struct ToolHeader with 3 elements"),
      bad("ToolHeader", R"({"name":"X","value":"v","secret":"true"})", "invalid type: string \"true\""),
      ok("ToolParam", R"({"name":"n","type":"integer","description":"d"})",
         R"({"name":"n","type":"integer","description":"d","required":false,"enum_values":[]})"),
      ok("ToolParam", R"({"name":"n","type":"integer","description":"","enum_values":["1"]})",
         R"({"name":"n","type":"integer","description":"","required":false,"enum_values":["1"]})"),
      bad("ToolParam", R"({"name":"n","type":"text","description":""})",
          "unknown variant `text`, expected one of `string`, `number`, `integer`, `boolean`"),
      bad("ToolParam", R"({"name":"n","description":""})", "missing field `type`"),
      bad("ToolParam", R"(["n","string"])", "invalid length 2, expected struct ToolParam with 5 elements"),
      ok("ToolPreamble", "{}", kPreambleFlexible),
      ok("ToolPreamble", "[]", kPreambleFlexible),
      ok("ToolPreamble", R"({"mode":"exact"})", R"({"mode":"exact","phrases":[]})"),
      ok("ToolPreamble", R"(["silent",["Caut…"]])", R"({"mode":"silent","phrases":["Caut…"]})"),
      // An enumeration read from text takes a string (or a one-key object) only.
      bad("ToolPreamble", R"({"mode":null})", "expected value"),
      bad_value("ToolPreamble", R"({"mode":null})", "invalid type: null, expected string or map"),
      bad("ToolPreamble", R"({"phrases":null})", "invalid type: null"),
      bad("ToolPreamble", R"(["silent",[],1])", "trailing characters"),
  });
}

TEST(ToolDefTable, Lists) {
  const std::string t = kToolMinimal;
  auto list = json::read_text<std::vector<ToolDef>>("[" + t + "," + t + "]");
  ASSERT_TRUE(list.ok()) << list.error().message;
  EXPECT_EQ(json::to_text(*list), "[" + kToolOut + "," + kToolOut + "]");
  EXPECT_EQ(json::to_text(std::vector<ToolDef>{}), "[]");
  // Two good elements don't save the list: the third lacks url, so the whole read fails.
  auto broken = json::read_text<std::vector<ToolDef>>(
      "[" + t + "," + t + R"(,{"id":"","kind":"http","name":"n","description":"","enabled":true,"method":"GET"}])");
  ASSERT_FALSE(broken.ok());
  // rfind with position 0 can match only at the very start, so this is a prefix test and text
  // after the field name doesn't matter.
  EXPECT_EQ(broken.error().message.rfind("missing field `url`", 0), 0u) << broken.error().message;
}

}  // namespace
}  // namespace corvane
