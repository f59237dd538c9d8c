// The after-call settings held in the `advanced` column, older `rules` included.
#include <gtest/gtest.h>

#include "cases.hpp"
#include "fixtures.hpp"
#include "models/agent/after_call.hpp"

namespace corvane {
namespace {

using namespace rectest;

// Builds one old rule as JSON. more goes after the action object and must bring its own leading
// comma, as in ,"enabled":false.
std::string rule(const std::string& server, const std::string& tool, const std::string& more = "") {
  return R"({"action":{"kind":"mcp","server_id":")" + server + R"(","tool":")" + tool + R"("})" + more + "}";
}

// Flattens the links to one string so that a table row can state servers, tools and their order at
// once: s1 with tools a and c, then s2 with b, gives s1[a;c;]s2[b;]. The other members of a link
// aren't shown in it.
std::string links(const AfterCall& ac) {
  std::string s;
  for (const auto& m : ac.mcp_servers) {
    s += m.server_id + "[";
    for (const auto& t : m.allowed_tools) s += t + ";";
    s += "]";
  }
  return s;
}

// Puts the settings beside a key that belongs to another record, as in the real column, so that
// the tests also show such keys don't disturb the reading.
AfterCall from_advanced(const std::string& after_call) {
  return after_call_from_advanced_text(R"({"vad_custom":true,"after_call":)" + after_call + "}");
}

// Reading never reports an error here. Broken JSON, a wrong type or a missing key gives the
// default, and one refused member, such as enabled as the number 1, drops the whole after_call and
// not just that member.
TEST(AfterCallFromAdvanced, NothingUsableGivesTheDefault) {
  for (const char* text : {"", "{", "not json", "[]", "null", R"({"vad_custom":true})", R"({"after_call":null})",
                           R"({"after_call":"x"})", R"({"after_call":{"enabled":1}})"}) {
    EXPECT_EQ(after_call_from_advanced_text(text), AfterCall{}) << text;
  }
}

TEST(AfterCallFromAdvanced, CurrentMembersAreRead) {
  const AfterCall ac = from_advanced(R"({"enabled":true,"instructions":"i","run_on_tests":true,"llm":null})");
  EXPECT_TRUE(ac.enabled);
  EXPECT_EQ(ac.instructions, "i");
  EXPECT_TRUE(ac.run_on_tests);
  EXPECT_FALSE(ac.llm.has_value());
}

// Links already present come first, then the rules are applied in order. For rules s1/a, s2/b,
// s1/c the third finds the link made by the first and adds its tool there, giving s1[a;c;]s2[b;].
// A tool that the link already has isn't added twice.
TEST(AfterCallFromAdvanced, LegacyRulesBecomeLinks) {
  struct Row {
    std::string after_call;
    std::string links;
  };
  const Row rows[] = {
      // Two rules for one server merge into one link, tools in rule order.
      {R"({"rules":[)" + rule("s1", "a") + "," + rule("s1", "b") + "]}", "s1[a;b;]"},
      {R"({"rules":[)" + rule("s1", "a") + "," + rule("s2", "b") + "," + rule("s1", "c") + "]}", "s1[a;c;]s2[b;]"},
      // Switched off only by the boolean false.
      {R"({"rules":[)" + rule("s1", "a", R"(,"enabled":false)") + "]}", ""},
      {R"({"rules":[)" + rule("s1", "a", R"(,"enabled":"false")") + "," + rule("s2", "b", R"(,"enabled":true)") + "]}",
       "s1[a;]s2[b;]"},
      // Already linked with the tool: nothing added; linked without tools: added.
      {R"({"mcp_servers":[{"server_id":"s1","allowed_tools":["a"]}],"rules":[)" + rule("s1", "a") + "]}", "s1[a;]"},
      {R"({"mcp_servers":[{"server_id":"s1"}],"rules":[)" + rule("s1", "a") + "]}", "s1[a;]"},
      {R"({"mcp_servers":[{"server_id":"s0","allowed_tools":["z"]}],"rules":[)" + rule("s1", "a") + "]}",
       "s0[z;]s1[a;]"},
      // Malformed rules are skipped one by one.
      {R"({"rules":[{"action":{"kind":"http","server_id":"s","tool":"t"}},{"action":{"server_id":"s","tool":"t"}},)"
       R"({"action":{"kind":"mcp","server_id":"","tool":"t"}},{"action":{"kind":"mcp","server_id":"s","tool":""}},)"
       R"({"action":{"kind":"mcp","server_id":"s","tool":3}},{"enabled":true},7,)" +
           rule("ok", "t") + "]}",
       "ok[t;]"},
      // Members the reader refuses: the default, with the legacy links on top.
      {R"({"enabled":5,"rules":[)" + rule("s1", "a") + "]}", "s1[a;]"},
      {R"({"rules":"x"})", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(links(from_advanced(row.after_call)), row.links) << row.after_call;
  }
}

// The number 5 makes the reader refuse the record, so enabled falls back to false, yet the link
// made from the rule survives. The link is itself enabled: its switch is separate from that of the
// after-call settings.
TEST(AfterCallFromAdvanced, ConvertedLinksAreEnabledWithAFlexiblePreamble) {
  const AfterCall ac = from_advanced(R"({"enabled":5,"rules":[)" + rule("s1", "a") + "]}");
  EXPECT_FALSE(ac.enabled);
  ASSERT_EQ(ac.mcp_servers.size(), 1u);
  EXPECT_TRUE(ac.mcp_servers[0].enabled);
  EXPECT_EQ(ac.mcp_servers[0].preamble, ToolPreamble{});
}

}  // namespace
}  // namespace corvane
