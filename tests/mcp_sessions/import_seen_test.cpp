// An import rewrites stored servers under a live session: the keeper's next
// ensure reads the imported row, not the configuration kept for reuses.
#include <gtest/gtest.h>

#include "db/migrations.hpp"
#include "mcp/service.hpp"
#include "mcp/store.hpp"
#include "transfer_export/export_world.hpp"
#include "transfer_import/import_fixture.hpp"

namespace corvane::import_test {
namespace {

// Connects a stored stdio server, imports a bundle that overwrites its row, and asks for the
// session again. The steps depend on their order: the configuration has to be kept by earlier
// ensures before the import, or the last ensure would read the row anyway. A refusal that carries
// the imported name shows that the new row was read.
const std::string kPeer = std::string(CORVANE_MCP_PEERS) + "/mcp_server.py";

TEST(McpImportSeen, AnImportedRowReplacesTheKeptConfiguration) {
  transfer_test::World w;
  w.state->mcp->set_runtime(&w.rt);
  McpServerConfig c;
  c.name = "Peer";
  c.transport = McpTransport::stdio;
  c.command = "/usr/bin/python3";
  c.args = {kPeer, "--stdio", "--era", "legacy"};
  auto saved = mcp_server_persist(*w.state->db, w.state->vault, std::nullopt, c, true);
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  const std::string id = saved.value().view.id;
  auto ensure = [&] { return w.rt.block_on(mcp_session_ensure(w.state->mcp, id, false)); };
  auto first = ensure();
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_TRUE(ensure().ok());  // now kept for reuses

  // The same server from a bundle, under another name: a local command
  // arrives turned off.
  const njson config = {{"name", "Imported"},
                        {"transport", "stdio"},
                        {"command", "/usr/bin/python3"},
                        {"args", {kPeer, "--stdio", "--era", "legacy"}},
                        {"enabled", true}};
  // The bundle's row has the id of the live server, so the import meets the existing row instead
  // of adding another. The configuration travels as JSON text inside the row, hence the dump.
  auto m = manifest_json(db::kSchemaVersion,
                         njson{{"mcp_servers", njson::array({njson{{"id", id},
                                                                   {"prefix", "peer"},
                                                                   {"config", config.dump()},
                                                                   {"created_at", 1},
                                                                   {"updated_at", 1}}})}});
  bundle_write(w.dir.path / "p.corvane", m);
  auto plan = w.run("transfer_inspect", {{"path", (w.dir.path / "p.corvane").string()}, {"password", nullptr}});
  ASSERT_FALSE(plan.contains("code")) << plan.dump();
  // The token comes from the inspection above, so the import can only follow it. An answer with a
  // "code" field is a failure in both commands.
  auto done = w.run("transfer_import", {{"token", plan["token"]}, {"options", {{"mode", "merge"}, {"take_calls", false}}}});
  ASSERT_FALSE(done.contains("code")) << done.dump();

  auto after = ensure();
  ASSERT_FALSE(after.ok());
  // The old configuration was enabled and its session live, so reusing it would have succeeded;
  // this error comes from the imported row being turned off.
  EXPECT_EQ(after.error().code, "invalid_input");
  EXPECT_NE(after.error().message.find("Imported"), std::string::npos) << after.error().message;

  // Sessions are closed while the registry still has its runtime, and only then is the pointer
  // cleared.
  w.rt.block_on(mcp_close_all(w.state->mcp));
  w.state->mcp->set_runtime(nullptr);
}

}  // namespace
}  // namespace corvane::import_test
