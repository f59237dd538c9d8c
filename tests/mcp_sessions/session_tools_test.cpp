// The MCP tools of a call's tool set, from stored servers on a real database
// and the service's live listings.
#include <gtest/gtest.h>

#include "db/mcp_servers.hpp"
#include "engine/tools/tool_set.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "base/log.hpp"
#include "models/mcp/schema.hpp"
#include "mcp/session_tools.hpp"
#include "mcp/store.hpp"
#include "common/temp_dir.hpp"
#include "platform/secret_store_memory.hpp"

namespace corvane {
namespace {

// Stores servers with their tools in a temporary application state, then has mcp_session_tools
// turn a list of agent links into entries of a SessionToolSet. The small builders make the tool
// and link records, while the fixture persists servers and replaces the registry's refresh hook
// with one that notes server ids. A server's tools reach the set only through a link, which names
// them as the server does, whereas the set shows the prefixed name. A listing put into the
// registry entry by hand stands for what a running server last reported.
McpToolInfo tool(const std::string& prefix, const std::string& name, std::string schema = R"({"type":"object"})") {
  McpToolInfo t;
  t.name = name;
  t.description = "Tool " + name + ".";
  t.llm_name = prefix + "__" + name;
  t.schema_json = std::move(schema);
  return t;
}

// The allowed names are the server's own, such as "x", not the prefixed "a__x" that the model
// sees. An empty list allows nothing.
AgentMcpServer link(const std::string& id, std::vector<std::string> allowed, bool enabled = true) {
  AgentMcpServer l;
  l.server_id = id;
  l.enabled = enabled;
  l.allowed_tools = std::move(allowed);
  return l;
}

class McpSessionTools : public ::testing::Test {
 protected:
  // The hooks are replaced once the state is open, so a refresh asked for by the code under test
  // only lands in refreshed.
  void SetUp() override {
    AppStateOpenOptions options;
    options.secret_store = std::make_shared<MemorySecretStore>();
    auto opened = app_state_open(dir.path / "data", options);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    state = std::move(opened).value();
    McpClientHooks hooks;
    hooks.refresh = [this](std::shared_ptr<McpRegistry>, const std::string& id) { refreshed.push_back(id); };
    state->mcp->set_client_hooks(hooks);
  }
  // Confirmation is passed as true, and the tools are saved in a second step because their row is
  // found by the id that the first save returns. The 7000 ms timeout is there to be found again in
  // the routes.
  std::string server(const std::string& name, std::vector<McpToolInfo> tools, bool enabled = true) {
    McpServerConfig c;
    c.name = name;
    c.url = "https://" + name + ".example.test/mcp";
    c.enabled = enabled;
    c.timeout_ms = 7000;
    auto saved = mcp_server_persist(*state->db, state->vault, std::nullopt, c, true);
    EXPECT_TRUE(saved.ok());
    const std::string id = saved.value().view.id;
    EXPECT_TRUE(db::with_db(*state->db, [&](db::Connection& conn) { return db::mcp_server_save_tools(conn, id, tools); }));
    return id;
  }
  std::vector<std::string> names(const engine::SessionToolSet& set) {
    std::vector<std::string> out;
    for (const auto& t : set.tools) out.push_back(t.name);
    return out;
  }

  // Declared before state, so it is destroyed after it and the folder object outlives the open
  // database.
  testing::TempFolder dir{"mcp-session-tools"};
  std::shared_ptr<AppState> state;
  // Ids in the order in which the refresh hook received them, repeats included.
  std::vector<std::string> refreshed;
};

TEST_F(McpSessionTools, LinksAddTheirAllowedToolsInOrder) {
  const std::string a = server("a", {tool("a", "x"), tool("a", "y"), tool("a", "z", "")});
  const std::string b = server("b", {tool("b", "w")});
  const std::string off = server("off", {tool("off", "q")}, false);
  const std::string live = server("live", {tool("live", "stored")});
  // An empty list is not the same as no list: the optional is set, so the stored tool "stored" no
  // longer counts and the link to this server adds nothing.
  registry_lookup_locked(*state->mcp, live)->tools = std::vector<McpToolInfo>{};  // listed empty since
  // A server tool named like an engine tool.
  McpToolInfo clash = tool("c", "close");
  // Only the name shown to the model collides. The link still allows this tool by its own name,
  // "close".
  clash.llm_name = "inchide_apelul";
  const std::string c = server("c", {clash, tool("c", "ok")});

  // The engine's tools are built first, with the closing tool switched on, so the set already
  // holds the name that server c's first tool will meet.
  engine::ToolSwitches switches;
  switches.close = true;
  engine::SessionToolSet set = engine::llm_tool_list_build(0, {}, switches);
  const std::vector<std::string> engine_tools = names(set);
  log::Capture capture;
  // Link by link: b is switched off; a gives x and passes over "not-offered"; a again meets x a
  // second time but adds y and z; b with no allowed tools gives nothing; "gone" has no server; off
  // is disabled as a server; live has an empty listing; c loses its clashing tool and keeps ok.
  mcp_session_tools(*state->mcp,
                    {link(b, {"w"}, false), link(a, {"x", "not-offered"}), link(a, {"x", "y", "z"}), link(b, {}),
                     link("gone", {"w"}), link(off, {"q"}), link(live, {"stored"}), link(c, {"close", "ok"})},
                    set);

  std::vector<std::string> want = engine_tools;
  for (const char* n : {"a__x", "a__y", "a__z", "c__ok"}) want.push_back(n);
  EXPECT_EQ(names(set), want);
  EXPECT_EQ(set.mcp_tools.size(), 4u);
  // The route is found by the prefixed name but carries the server's id, the tool's own name and
  // the server's timeout.
  EXPECT_EQ(set.mcp_tools.at("a__y"), (engine::McpToolRoute{a, "a", "y", 7000}));
  EXPECT_EQ(set.mcp_tools.at("c__ok"), (engine::McpToolRoute{c, "c", "ok", 7000}));
  // An empty schema is offered as the plain object schema, normalised.
  EXPECT_EQ(set.tools[engine_tools.size() + 2].parameters, mcp_input_schema_normalize({{"type", "object"}}));
  // MCP tools follow the engine's, so the engine count is the index of a__x, and two further on is
  // a__z, the one stored with an empty schema.
  EXPECT_EQ(set.tools[engine_tools.size()].description, mcp_tool_description(tool("a", "x"), "a"));

  // Only name clashes and a missing server are warned about, in link order. Disabled links,
  // disabled servers and names that are not offered pass silently.
  std::vector<std::string> warnings;
  for (const auto& r : capture.records())
    if (r.level == log::Level::warn) warnings.push_back(r.text);
  EXPECT_EQ(warnings, (std::vector<std::string>{"mcp: instrumentul a__x se ciocnește cu altul; omis",
                                                "mcp: serverul gone atașat agentului nu mai există",
                                                "mcp: instrumentul inchide_apelul se ciocnește cu altul; omis"}));
  // Warmed up: each server that gave tools, once.
  EXPECT_EQ(refreshed, (std::vector<std::string>{a, c}));
}

// Both names are allowed, so the allow list cannot decide the result: "old" is left out only
// because the live listing lacks it.
TEST_F(McpSessionTools, TheLiveListingWinsOverTheStoredOne) {
  const std::string id = server("srv", {tool("srv", "old")});
  registry_lookup_locked(*state->mcp, id)->tools = std::vector<McpToolInfo>{tool("srv", "new")};
  engine::SessionToolSet set;
  mcp_session_tools(*state->mcp, {link(id, {"old", "new"})}, set);
  EXPECT_EQ(names(set), std::vector<std::string>{"srv__new"});
}

}  // namespace
}  // namespace corvane
