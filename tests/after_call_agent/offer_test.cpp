// Which tools the after-call model is offered, server by server, and what
// each server's record says.
#include <gtest/gtest.h>

#include "after_call_agent/world.hpp"
#include "engine/after_call/offer.hpp"
#include "i18n/language.hpp"
#include "engine/after_call/tool_texts.hpp"

namespace corvane::after_call_agent_test {
namespace {

using engine::AfterCallOffer;
using engine::ServerOfferState;

// Of the two enabled switches in these tests, this one is the agent's own, set on the link. The
// server's stored switch comes from add_mcp_server. A link can be on while its server is off, and
// the two give different problem texts.
AgentMcpServer link(const std::string& id, std::vector<std::string> ticked, bool enabled = true) {
  AgentMcpServer l;
  l.server_id = id;
  l.allowed_tools = std::move(ticked);
  l.enabled = enabled;
  return l;
}

// The servers are picked so that they differ in one respect. s1 and s2 both have a tool named
// search, and tool_info gives both the model name t_search, so they clash. s3 answers with an
// empty list, s4 is stored but unknown to the peer, and s5 is stored as off. The chat rules are
// empty, so World starts no chat peer.
class AfterCallOfferTest : public ::testing::Test {
 protected:
  AfterCallOfferTest()
      : world(WorldOptions{{},
                           {{"s1", {{"tools", {tool_info("search", {{"type", "object"}}, "Caută."),
                                               tool_info("fetch")}}}},
                            {"s2", {{"tools", {tool_info("search")}}}},
                            {"s3", {{"tools", njson::array()}}}}}) {
    world.add_mcp_server("s1", "Docs");
    world.add_mcp_server("s2", "Notes");
    world.add_mcp_server("s3", "Empty");
    world.add_mcp_server("s4", "Broken");  // the tool server does not know it
    world.add_mcp_server("s5", "Off", false);
  }
  // The interface language is shared by the whole process, so a test that switches to English
  // would change the texts expected by the next one. Resetting it here also covers a test that an
  // ASSERT ends early.
  ~AfterCallOfferTest() override { ui_language_set(UiLanguage::Ro); }

  AfterCallOffer offer(std::vector<AgentMcpServer> links) {
    return world.run(engine::after_call_tool_offer(world.services(), world.caller, std::move(links)));
  }
  // Tool calls are posted to the same path as list requests, so this number means listings only
  // while a test calls no tool.
  std::size_t listings(const std::string& id) {
    std::size_t n = 0;
    for (auto& r : world.tools->requests())
      if (r.value("path", "") == "/servers/" + id) ++n;
    return n;
  }

  World world;
};

TEST_F(AfterCallOfferTest, EmptyListOffersNothing) {
  AfterCallOffer o = offer({});
  EXPECT_TRUE(o.tools.empty());
  EXPECT_TRUE(o.servers.empty());
}

// The second link is off in both places, on the server and on the link, and the expected text is
// the server's. That fixes the order of the checks: stored row, stored switch, the agent's switch,
// then the ticks.
TEST_F(AfterCallOfferTest, ChecksBeforeContactStopAtTheFirstThatApplies) {
  AfterCallOffer o = offer({link("gone", {"search"}), link("s5", {"search"}, false), link("s1", {"search"}, false),
                            link("s1", {})});
  ASSERT_EQ(o.servers.size(), 4u);
  EXPECT_EQ(o.servers[0].state, ServerOfferState::missing);
  EXPECT_EQ(o.servers[0].server_name, "");
  EXPECT_EQ(o.servers[0].problem, "Un server MCP din lista „după apel” a fost șters din aplicație: scoate-l din "
                                  "listă sau adaugă altul.");
  EXPECT_EQ(o.servers[1].state, ServerOfferState::disabled);
  EXPECT_EQ(o.servers[1].problem, "Serverul MCP „Off” e oprit: pornește-l în Setări → Servere MCP (Stare: Activ).");
  EXPECT_EQ(o.servers[2].state, ServerOfferState::disabled);
  EXPECT_EQ(o.servers[2].problem, "Serverul MCP „Docs” e dezactivat pentru acest agent.");
  EXPECT_EQ(o.servers[3].state, ServerOfferState::none_ticked);
  EXPECT_EQ(o.servers[3].ticked, 0u);
  EXPECT_EQ(o.servers[3].problem,
            "Niciun instrument bifat pentru „Docs”: alege-le cu „Instrumente” în tabul „După apel”.");
  EXPECT_TRUE(o.tools.empty());
  // Zero requests shows that these four states are decided from the stored rows and the links
  // alone, before a connection is tried.
  EXPECT_EQ(world.tool_requests().size(), 0u) << "no server was contacted";
}

// List order matters here. s1 comes first and takes the name t_search, so s2's tool of the same
// name is dropped and s2 ends with no_tools although its tick exists on the server.
TEST_F(AfterCallOfferTest, StatesOfContactedServers) {
  AfterCallOffer o = offer({link("s1", {"lost", "search"}), link("s2", {"search"}), link("s3", {"x"}),
                            link("s4", {"x"})});
  ASSERT_EQ(o.servers.size(), 4u);
  EXPECT_EQ(o.servers[0].state, ServerOfferState::partial);
  // The two lists use different names: offered holds the names the model sees, with the t_ prefix,
  // while missing holds the raw ticked names.
  EXPECT_EQ(o.servers[0].offered, std::vector<std::string>{"t_search"});
  EXPECT_EQ(o.servers[0].missing, std::vector<std::string>{"lost"});
  EXPECT_EQ(o.servers[0].problem, "Instrumentul „lost” nu mai există pe serverul „Docs” (scos sau redenumit): "
                                  "bifează-l din nou cu „Instrumente”.");
  EXPECT_EQ(o.servers[1].state, ServerOfferState::no_tools);
  EXPECT_EQ(o.servers[1].problem,
            "Instrumentele bifate pe „Notes” nu au putut fi oferite modelului (nume în conflict cu alt server).");
  EXPECT_EQ(o.servers[2].state, ServerOfferState::no_tools);
  EXPECT_EQ(o.servers[2].problem, "Serverul MCP „Empty” nu are niciun instrument (lista trimisă de server e goală).");
  EXPECT_EQ(o.servers[3].state, ServerOfferState::error);
  // The expected text is built from the provider error that refresh_tools makes out of the peer's
  // JSON-RPC error, so this checks that the cause is passed on and leaves the wording to
  // mcp_server_error_text.
  EXPECT_EQ(o.servers[3].problem,
            engine::mcp_server_error_text("Broken", app_error_new(codes::provider, "no such server or method")));

  ASSERT_EQ(o.tools.size(), 1u);
  EXPECT_EQ(o.tools[0].name, "t_search");
  EXPECT_EQ(o.tools[0].description, "Caută.");
  ASSERT_EQ(o.routes.count("t_search"), 1u);
  // The route leads from the model's name back to the server and the raw tool name. The 8000 is
  // the default timeout_ms that add_mcp_server stored with the server.
  EXPECT_EQ(o.routes.at("t_search"), (engine::McpToolRoute{"s1", "Docs", "search", 8000}));
  EXPECT_EQ(listings("s1"), 1u);
}

TEST_F(AfterCallOfferTest, EnglishTexts) {
  ui_language_set(UiLanguage::En);
  // s1 is listed three times and gets three records, so records follow the positions in the list,
  // not the server ids. Its last entry offers t_search, which is why s2 after it reports a
  // conflict.
  AfterCallOffer o = offer({link("gone", {"a"}), link("s5", {"a"}), link("s1", {"search"}, false), link("s1", {}),
                            link("s1", {"lost", "gone", "search"}), link("s3", {"x"}), link("s2", {"search"})});
  ASSERT_EQ(o.servers.size(), 7u);
  EXPECT_EQ(o.servers[0].problem,
            "An MCP server in the “after the call” list was deleted from the app: remove it from the list or add "
            "another one.");
  EXPECT_EQ(o.servers[1].problem, "The MCP server “Off” is off: turn it on in Settings → MCP servers (Status: On).");
  EXPECT_EQ(o.servers[2].problem, "The MCP server “Docs” is disabled for this agent.");
  EXPECT_EQ(o.servers[3].problem, "No tool selected for “Docs”: choose them with “Tools” in the “After the call” tab.");
  EXPECT_EQ(o.servers[4].problem, "The tools “lost”, “gone” no longer exist on the server “Docs” (removed or "
                                  "renamed): select them again with “Tools”.");
  EXPECT_EQ(o.servers[5].problem, "The MCP server “Empty” has no tools (the list sent by the server is empty).");
  EXPECT_EQ(o.servers[6].problem,
            "The tools selected on “Notes” couldn't be offered to the model (names conflict with another server).");
}

TEST(AfterCallMissingTools, OneOrSeveralNamesInTheirOrder) {
  ui_language_set(UiLanguage::En);
  EXPECT_EQ(engine::missing_tools_text("Docs", {"search"}),
            "The tool “search” no longer exists on the server “Docs” (removed or renamed): select it again with "
            "“Tools”.");
  ui_language_set(UiLanguage::Ro);
  // The names are deliberately out of alphabetical order: “b”, “a” must come out as given, with
  // the plural wording.
  EXPECT_EQ(engine::missing_tools_text("Docs", {"b", "a"}),
            "Instrumentele „b”, „a” nu mai există pe serverul „Docs” (scoase sau redenumite): bifează-le din nou cu "
            "„Instrumente”.");
  ui_language_set(UiLanguage::It);
  EXPECT_EQ(engine::missing_tools_text("Docs", {"a"}),
            "Lo strumento «a» non esiste più sul server «Docs» (rimosso o rinominato): selezionalo di nuovo con "
            "«Strumenti».");
  // These tests have no fixture to restore the language, so it is set back by hand.
  ui_language_set(UiLanguage::Ro);
}

TEST(AfterCallToolDefinition, SchemaIsAlwaysAnObjectSchema) {
  McpToolInfo t;
  t.llm_name = "x";
  // “not json” fails to parse, while “[1]” is valid JSON but not an object. Both must end as the
  // plain object schema.
  for (const char* schema : {"", "not json", "[1]"}) {
    t.schema_json = schema;
    EXPECT_EQ(engine::after_call_tool_definition(t).parameters, json::Value({{"type", "object"}})) << schema;
  }
  t.schema_json = R"({"type":"object","properties":{"q":{"type":"string"}}})";
  EXPECT_EQ(engine::after_call_tool_definition(t).parameters["properties"]["q"]["type"], "string");
}

}  // namespace
}  // namespace corvane::after_call_agent_test
