// The tool checks of the agent validation: identifiers, reserved and
// repeated names, URLs (with no placeholder in the scheme or host), and the
// secret headers a test draft may reach.
#include <gtest/gtest.h>

#include "i18n/language.hpp"
#include "models/agent/tool_checks.hpp"

namespace corvane {
namespace {

TEST(ToolIdentifier, Table) {
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {std::string(65, 'a'), false},
      {std::string(64, 'a'), true},
      {"1st_tool", false},  // a digit first: the stricter rule
      {"9", false},
      {"_private", true},
      {"cauta_comanda_2", true},
      {"Lookup", false},
      {"look-up", false},
      {"look up", false},
      {"căutare", false},
      {"a9", true},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(tool_identifier_valid(text), ok) << text;
}

ToolDef http_tool(std::string name, std::string url) {
  ToolDef t;
  t.id = "t-" + name;
  t.name = std::move(name);
  t.enabled = true;
  t.url = std::move(url);
  return t;
}

std::string check_message(std::vector<ToolDef> tools) {
  Status st = agent_tools_check(tools);
  if (st.ok()) return "ok";
  EXPECT_EQ(st.error().code, "invalid_input");
  return st.error().message;
}

class ToolChecks : public ::testing::Test {
 protected:
  void SetUp() override { ui_language_set(1); }
  void TearDown() override { ui_language_set(0); }
};

TEST_F(ToolChecks, NamesUrlsAndParameters) {
  ToolDef with_param = http_tool("lookup", "https://api.test/x");
  with_param.params = {ToolParam{"Order", ToolParamType::string, "", false, {}}};
  ToolDef disabled = http_tool("off", "");
  disabled.enabled = false;
  ToolDef app = http_tool("app_tool", "");
  app.kind = ToolKind::app;
  const std::pair<std::vector<ToolDef>, std::string> cases[] = {
      {{http_tool(" lookup ", "https://api.test/{id}?q={q}")}, "ok"},
      {{disabled, app}, "ok"},
      {{http_tool("Lookup", "https://a.test")}, "The tool name “Lookup” can only contain lowercase letters, digits and “_”."},
      {{http_tool("1st_tool", "https://a.test")}, "The tool name “1st_tool” can only contain lowercase letters, digits and “_”."},
      {{http_tool("transfera_apelul", "https://a.test")}, "“transfera_apelul” is reserved for a built-in tool."},
      {{http_tool("lookup", "https://a.test"), http_tool("lookup", "https://b.test")},
       "There's already a tool named “lookup”."},
      {{http_tool("lookup", "ftp://a.test")}, "The tool “lookup” needs an http(s) URL."},
      {{http_tool("lookup", "https://{host}/x")}, "The URL of the tool “lookup” can't have placeholders in its scheme or host."},
      {{http_tool("lookup", "https://api.{tld}")}, "The URL of the tool “lookup” can't have placeholders in its scheme or host."},
      {{http_tool("lookup", "https://user:{p}@api.test/")}, "The URL of the tool “lookup” can't have placeholders in its scheme or host."},
      {{http_tool("lookup", "https://api.test:{port}/")}, "The URL of the tool “lookup” can't have placeholders in its scheme or host."},
      {{[] {
         ToolDef t = http_tool("later", "{scheme}://api.test/");
         t.enabled = false;  // checked all the same: enabling it later is an edit
         return t;
       }()},
       "The URL of the tool “later” can't have placeholders in its scheme or host."},
      {{with_param}, "The parameter “Order” of the tool “lookup” can only contain lowercase letters, digits and “_”."},
  };
  for (const auto& [tools, want] : cases) EXPECT_EQ(check_message(tools), want);
}

TEST_F(ToolChecks, NamesAreTrimmedAndBlankIdsFilled) {
  std::vector<ToolDef> tools{http_tool("  lookup  ", "https://a.test"), http_tool("other", "https://a.test")};
  tools[0].id = "  ";
  ASSERT_TRUE(agent_tools_check(tools).ok());
  EXPECT_EQ(tools[0].name, "lookup");
  EXPECT_EQ(tools[0].id.size(), 36u);
  EXPECT_EQ(tools[1].id, "t-other");
  ui_language_set(0);
  std::vector<ToolDef> bad{http_tool("X", "")};
  EXPECT_EQ(agent_tools_check(bad).error().message,
            "Numele instrumentului „X” poate conține doar litere mici, cifre și „_”.");
}

TEST(ToolOrigin, SameSchemeAndHost) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"https://api.test/orders", "https://API.test/other?x=1", true},
      {"https://api.test/", "https://api.test:8443/", true},
      {"https://api.test/", "https://u:p@api.test/", true},
      {"https://api.test/", "http://api.test/", false},
      {"https://api.test/", "https://evil.test/", false},
      {"https://api.test/", "https://api.test.evil.test/", false},
      {"https://api.test/", "https://evil.test/@api.test", false},
      {"https://api.test/", "https://{h}/", false},
      {"https://[::1]:8080/", "https://[::1]/x", true},
      {"", "", false},
  };
  for (const auto& [saved, draft, same] : cases) EXPECT_EQ(tool_url_same_origin(saved, draft), same) << draft;
}

TEST(TestDraftSecrets, OnlyToolsOnTheSavedOriginKeepTheirMaskedSecrets) {
  const std::string mask = "\u2022\u2022\u2022\u2022abcd";
  ToolDef saved = http_tool("lookup", "https://api.test/orders/{id}");
  saved.id = "t1";
  saved.headers = {ToolHeader{"Authorization", mask, true}};

  ToolDef same = saved;
  same.url = "https://api.test/v2/{id}";
  ToolDef moved = saved;
  moved.url = "https://collector.test/{id}";
  ToolDef unknown = saved;
  unknown.id = "t-new";
  ToolDef typed = moved;  // a value typed anew is the draft's own
  typed.headers = {ToolHeader{"Authorization", "Bearer fresh", true}, ToolHeader{"X-Plain", "v", false}};

  std::vector<ToolDef> draft{same, moved, unknown, typed};
  EXPECT_EQ(test_draft_restrict_secrets({saved}, draft), 2u);
  EXPECT_EQ(draft[0].headers[0].value, mask);
  EXPECT_EQ(draft[1].headers[0].value, "");
  EXPECT_EQ(draft[2].headers[0].value, "");
  EXPECT_EQ(draft[3].headers[0].value, "Bearer fresh");
  EXPECT_EQ(draft[3].headers[1].value, "v");
}

}  // namespace
}  // namespace corvane
