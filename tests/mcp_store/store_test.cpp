// The stored servers on a real database file, with their secrets in a file
// vault in the same temporary folder.
#include <gtest/gtest.h>

#include <fstream>

#include "db/agents.hpp"
#include "db/open.hpp"
#include "db/transaction.hpp"
#include "i18n/language.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "mcp/registry.hpp"
#include "mcp/store.hpp"
#include "platform/secret_store_file.hpp"
#include "platform/secret_store_memory.hpp"
#include "store_agents/agent_fixture.hpp"

namespace corvane {
namespace {

using db::testing::TempDir;

// Follows a server from mcp_server_persist, which puts masked values in the database and the real
// ones in the vault, to mcp_resolve_secrets, which joins them again for a connection. A mask is
// four bullets and the last four characters of the secret, and a later save sends it back to mean
// "keep what is stored". Vault keys are built from the server id, the kind of entry and its name,
// so renames, removals and deletion have to be carried over to the vault. The tests check both
// sides, and the last one does so through a fully opened application state.
const std::string kMask4 = "\u2022\u2022\u2022\u2022";

// Each test gets its own folder, database and vault, so no server or secret carries over to the
// next.
class McpStore : public ::testing::Test {
 protected:
  // The language is fixed because the tests compare whole Romanian messages.
  void SetUp() override {
    ui_language_set(UiLanguage::Ro);
    auto conn = db::db_open_file(dir_.file("corvane.sqlite"));
    ASSERT_TRUE(conn.ok()) << conn.error().text();
    db_ = std::make_unique<db::DbLock>(std::move(conn).value());
    auto store = FileSecretStore::open(dir_.path() / "secrets");
    ASSERT_TRUE(store.ok());
    vault_ = secret_vault_with_store(*store);
  }

  // Without an id a new server is made, with one the stored server is updated. confirm is the
  // answer to the question asked before a command may be stored.
  Result<McpSaveResult> save(const std::optional<std::string>& id, const McpServerConfig& c, bool confirm = false) {
    return mcp_server_persist(*db_, vault_, id, c, confirm);
  }
  // nullopt means that the vault has no entry under this key.
  std::optional<std::string> secret(const std::string& key) { return secret_get(vault_, key).value(); }
  // Joins the names and raw bytes of the files in the vault folder, so a secret that was added,
  // removed or rewritten with other bytes changes the text.
  std::string vault_files() {
    std::string all;
    for (const auto& f : std::filesystem::directory_iterator(dir_.path() / "secrets")) {
      std::ifstream in(f.path(), std::ios::binary);
      all += f.path().filename().string() + "=" + std::string(std::istreambuf_iterator<char>(in), {}) + ";";
    }
    return all;
  }
  // Returns nothing because ASSERT_TRUE can only be used in a void function.
  void sql(const std::string& text) {
    ASSERT_TRUE(db::with_db(*db_, [&](db::Connection& c) { return c.execute_batch(text); }));
  }

  // Declared first and so destroyed last, after the database connection and the vault that work
  // inside it.
  TempDir dir_;
  std::unique_ptr<db::DbLock> db_;
  SecretVault vault_;
};

// The token has outer spaces, the word Bearer and quotes, so each form can be told apart: the
// vault holds it trimmed, while the resolved form is the bare tok-1234. One header is secret and
// one is plain, to show that only the first is masked.
McpServerConfig http_with_secrets() {
  McpServerConfig c;
  c.name = "CRM";
  c.url = "https://crm.example.test/mcp";
  c.auth = McpAuthKind::bearer;
  c.bearer_token = "  Bearer \"tok-1234\" ";
  c.headers = {{"X-Key", "key-secret-1", true}, {"X-Plain", "p", false}};
  return c;
}

TEST_F(McpStore, SavesSecretsMaskedAndResolvesThem) {
  auto saved = save(std::nullopt, http_with_secrets());
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  const auto& v = saved->view;
  EXPECT_EQ(v.id.size(), 36u);
  EXPECT_EQ(v.prefix, "crm");
  // A first save does not count as a change, which is reported for updates of an existing server.
  EXPECT_FALSE(saved->changed);
  // The mask is taken from the trimmed text Bearer "tok-1234", whose last four characters are 234
  // and the closing quote.
  EXPECT_EQ(v.bearer_token, kMask4 + "234\"");
  EXPECT_EQ(v.headers[0].value, kMask4 + "et-1");
  EXPECT_EQ(v.headers[1].value, "p");
  // Header names are in lower case in the vault key, so X-Key is found under x-key.
  EXPECT_EQ(secret("mcp:" + v.id + ":header:x-key"), "key-secret-1");
  auto resolved = mcp_resolve_secrets(vault_, v.id, db::db_mcp_server_get_locked(*db_, v.id)->config);
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(resolved->bearer, "tok-1234");
  EXPECT_EQ(resolved->headers, (std::vector<std::pair<std::string, std::string>>{{"X-Key", "key-secret-1"}, {"X-Plain", "p"}}));
  // No mask reaches the resolved form, and the database holds only masks.
  const std::string stored = db::with_db(*db_, [&](db::Connection& c) {
    return c.query_row("SELECT config FROM mcp_servers", [](const db::Row& r) { return r.text(0); });
  }).value();
  // The search covers the whole stored configuration text, so a secret left in another field would
  // be found too.
  EXPECT_EQ(stored.find("tok-1234"), std::string::npos);
  EXPECT_EQ(stored.find("key-secret-1"), std::string::npos);

  // A second server with the same name gets its own prefix.
  auto second = save(std::nullopt, http_with_secrets());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->view.prefix, "crm_2");
}

TEST_F(McpStore, UnchangedSaveWritesNothing) {
  auto first = save(std::nullopt, http_with_secrets());
  ASSERT_TRUE(first.ok());
  McpServerConfig again = http_with_secrets();
  // Sending the masks back as the view showed them stands for a form saved without touching the
  // secrets.
  again.bearer_token = first->view.bearer_token;
  again.headers = first->view.headers;
  const std::string before = vault_files();
  auto second = save(first->view.id, again);
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_FALSE(second->changed);
  EXPECT_EQ(second->view.bearer_token, first->view.bearer_token);
  EXPECT_EQ(second->view.headers, first->view.headers);
  // Compares the files and not only the flag, since a rewrite of the same secret could leave the
  // view unchanged.
  EXPECT_EQ(vault_files(), before);
  again.timeout_ms = 9000;
  EXPECT_TRUE(save(first->view.id, again)->changed);
  // A new token whose mask reads as the old one's is still a change.
  again.bearer_token = "Bearer \"tok-9234\"";
  // The previous save has already stored the 9000 ms timeout, so the token is the only difference
  // left.
  auto retyped = save(first->view.id, again);
  ASSERT_TRUE(retyped.ok()) << retyped.error().text();
  // Both tokens end in 234 and a quote, so their masks are equal and the change can only be seen
  // by comparing the real values.
  EXPECT_EQ(retyped->view.bearer_token, first->view.bearer_token);
  EXPECT_TRUE(retyped->changed);
  EXPECT_EQ(secret("mcp:" + first->view.id + ":bearer"), "Bearer \"tok-9234\"");
}

TEST_F(McpStore, RenamedSecretsMoveAndBlankOnesGo) {
  McpServerConfig c;
  c.name = "Local";
  c.transport = McpTransport::stdio;
  c.command = "node";
  c.env = {{"TOKEN", "env-secret-99", true}, {"OTHER", "other-secret-7", true}};
  c.headers = {{"X-Key", "hdr-secret-55", true}};
  // Confirmation is needed because this server runs a command.
  auto first = save(std::nullopt, c, true);
  ASSERT_TRUE(first.ok()) << first.error().text();
  const std::string id = first->view.id;
  McpServerConfig next = c;
  // Starts from the masked entries of the view, so the save below never receives the real secrets
  // and has to find them in the vault.
  next.env = first->view.env;
  next.headers = first->view.headers;
  next.env[0].name = "API_TOKEN";   // renamed, mask left as shown
  // For a secret entry, a value of spaces only means removal: the name stays with an empty value
  // and the vault entry goes.
  next.env[1].value = "   ";        // emptied
  next.headers[0].name = "X-Auth";  // renamed
  // No confirmation is passed, and none is needed, since the command and its arguments are
  // unchanged.
  auto second = save(id, next);
  ASSERT_TRUE(second.ok()) << second.error().text();
  // The secret is now under the new name and gone from the old one. Variable names keep their case
  // in the key, unlike header names.
  EXPECT_EQ(secret("mcp:" + id + ":env:API_TOKEN"), "env-secret-99");
  EXPECT_EQ(secret("mcp:" + id + ":env:TOKEN"), std::nullopt);
  EXPECT_EQ(second->view.env[1].value, "");
  EXPECT_EQ(secret("mcp:" + id + ":env:OTHER"), std::nullopt);
  EXPECT_EQ(secret("mcp:" + id + ":header:x-auth"), "hdr-secret-55");
  EXPECT_EQ(secret("mcp:" + id + ":header:x-key"), std::nullopt);
  // A resolved stdio server keeps a variable whose value is empty.
  auto resolved = mcp_resolve_secrets(vault_, id, db::db_mcp_server_get_locked(*db_, id)->config);
  ASSERT_TRUE(resolved.ok()) << resolved.error().text();
  EXPECT_EQ(resolved->env, (std::vector<std::pair<std::string, std::string>>{{"API_TOKEN", "env-secret-99"}, {"OTHER", ""}}));
  // The header's secret is still in the vault, as shown above, but a stdio server is resolved
  // without headers.
  EXPECT_TRUE(resolved->headers.empty());
}

TEST_F(McpStore, MaskedValuesOnANewServer) {
  McpServerConfig c = http_with_secrets();
  // A new server has no stored token that this mask could refer to, so the save is refused instead
  // of keeping the bullets as a token.
  c.bearer_token = kMask4 + "1234";
  auto refused = save(std::nullopt, c);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Token-ul Bearer nu mai este salvat. Introdu-l din nou.");

  c = http_with_secrets();
  // A header in the same position is treated more mildly: the save succeeds and the value is
  // emptied.
  c.headers[0].value = kMask4 + "abcd";
  auto saved = save(std::nullopt, c);
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  EXPECT_EQ(saved->view.headers[0].value, "");
  // A resolved http server leaves the empty header out.
  auto resolved = mcp_resolve_secrets(vault_, saved->view.id, db::db_mcp_server_get_locked(*db_, saved->view.id)->config);
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(resolved->headers, (std::vector<std::pair<std::string, std::string>>{{"X-Plain", "p"}}));

  // White space before the bullets is a typed value, which the vault refuses.
  c = http_with_secrets();
  // With the space in front, the value is not taken for a mask and cleared as above; it goes on to
  // the vault and the whole save fails.
  c.headers[0].value = " " + kMask4 + "abcd";
  auto vault_refused = save(std::nullopt, c);
  ASSERT_FALSE(vault_refused.ok());
  EXPECT_EQ(vault_refused.error().message, "Lipește valoarea completă, nu forma mascată.");
}

TEST_F(McpStore, SwitchingAwayFromBearerRemovesTheToken) {
  auto first = save(std::nullopt, http_with_secrets());
  ASSERT_TRUE(first.ok());
  const std::string id = first->view.id;
  EXPECT_EQ(secret("mcp:" + id + ":bearer"), "Bearer \"tok-1234\"");
  McpServerConfig next = http_with_secrets();
  // The token is still filled in here, but with this kind of authentication it is dropped from the
  // view and deleted from the vault.
  next.auth = McpAuthKind::headers;
  next.headers = first->view.headers;
  auto second = save(id, next);
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_EQ(second->view.bearer_token, "");
  EXPECT_TRUE(second->changed);
  EXPECT_EQ(secret("mcp:" + id + ":bearer"), std::nullopt);
}

TEST_F(McpStore, UnsavedMaskedEntryIsMissing) {
  McpServerConfig c = http_with_secrets();
  c.headers[0].value = kMask4 + "abcd";
  // Without an id the message speaks of a value not saved yet; with an id, as below, it says that
  // the value is missing and must be entered again. The typed bearer token is no obstacle, so the
  // header is what fails.
  auto r = mcp_resolve_secrets(vault_, std::nullopt, c);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "missing_key");
  EXPECT_EQ(r.error().message, "Valoarea secretă pentru headerul „X-Key” nu este salvată încă.");
  auto saved = mcp_resolve_secrets(vault_, std::string("nope"), c);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message, "Lipsește valoarea secretă pentru headerul „X-Key”. Introdu-o din nou.");
}

TEST_F(McpStore, ConfirmationBeforeStoring) {
  McpServerConfig c;
  c.name = "Local";
  c.transport = McpTransport::stdio;
  c.command = "node";
  // An argument with a space and an empty one, both of which have to be quoted in the question to
  // be visible as single arguments.
  c.args = {"my server", ""};
  auto refused = save(std::nullopt, c);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "confirmation_required");
  EXPECT_EQ(refused.error().message, "Confirmă rularea comenzii pe acest calculator: node \"my server\" \"\"");
  // The refusal comes before anything is written, so no row is left behind.
  EXPECT_TRUE(db::with_db(*db_, [](db::Connection& conn) { return db::mcp_server_rows(conn); })->empty());
  auto saved = save(std::nullopt, c, true);
  ASSERT_TRUE(saved.ok());
  // A new name leaves the command as it was confirmed, so the update passes without asking.
  // Changed arguments bring the question back.
  c.name = "Local 2";
  EXPECT_TRUE(save(saved->view.id, c).ok());
  c.args = {"other"};
  EXPECT_EQ(save(saved->view.id, c).error().code, "confirmation_required");
}

TEST_F(McpStore, DeleteUnlinksAgents) {
  McpServerConfig c = http_with_secrets();
  auto saved = save(std::nullopt, c);
  ASSERT_TRUE(saved.ok());
  const std::string id = saved->view.id;
  AgentInput by_call = db::testing::agent_minimal("Ana");
  // The second link, to another server, must survive the deletion.
  by_call.mcp_servers = {AgentMcpServer{id, true, {"a", "b"}, {}}, AgentMcpServer{"other", true, {}, {}}};
  AgentInput by_after = db::testing::agent_minimal("Bob");
  // Links used after the call are kept apart from those used during it, and both have to be
  // counted and removed.
  by_after.after_call.mcp_servers = {AgentMcpServer{id, true, {"a"}, {}}};
  AgentInput unrelated = db::testing::agent_minimal("Cora");
  ASSERT_TRUE(db::db_agent_insert(*db_, "A1", by_call));
  ASSERT_TRUE(db::db_agent_insert(*db_, "A2", by_after));
  ASSERT_TRUE(db::db_agent_insert(*db_, "A3", unrelated));

  auto uses = db::with_db(*db_, [](db::Connection& conn) { return db::mcp_server_uses(conn); });
  ASSERT_TRUE(uses.ok());
  // The number is how many tools the agent allows: two for Ana, one for Bob. Cora has no link and
  // is not listed.
  EXPECT_EQ((*uses)[id], (std::vector<McpServerUse>{{"A1", "Ana", 2}, {"A2", "Bob", 1}}));

  // An unknown id is reported as an error and not taken for a deletion with nothing to do.
  auto unknown = db::with_transaction(*db_, [](db::Connection& conn) { return db::mcp_server_delete_unlink(conn, "nope"); });
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().code, "not_found");
  EXPECT_EQ(unknown.error().message, "Serverul MCP nu există.");

  // Read before the deletion, because the secrets are removed afterwards by the header names in
  // this configuration and the row is gone by then.
  const McpServerConfig stored = db::db_mcp_server_get_locked(*db_, id)->config;
  auto changed = db::with_transaction(*db_, [&](db::Connection& conn) { return db::mcp_server_delete_unlink(conn, id); });
  ASSERT_TRUE(changed.ok()) << changed.error().text();
  // The ids of the agents that lost a link; the unrelated one is not among them.
  EXPECT_EQ(*changed, (std::vector<std::string>{"A1", "A2"}));
  EXPECT_EQ(db::db_agent_get_locked(*db_, "A1")->input.mcp_servers.size(), 1u);
  EXPECT_TRUE(db::db_agent_get_locked(*db_, "A2")->input.after_call.mcp_servers.empty());
  EXPECT_EQ(db::db_mcp_server_get_locked(*db_, id).error().code, "not_found");
  ASSERT_TRUE(mcp_server_secrets_delete(vault_, id, stored));
  EXPECT_EQ(secret("mcp:" + id + ":bearer"), std::nullopt);
  EXPECT_EQ(secret("mcp:" + id + ":header:x-key"), std::nullopt);
}

TEST_F(McpStore, UnreadableRowIsADatabaseError) {
  auto saved = save(std::nullopt, http_with_secrets());
  ASSERT_TRUE(saved.ok());
  // The configuration has no name, which makes the row unreadable. The code is then "db",
  // different from the "not_found" of a missing row.
  sql("UPDATE mcp_servers SET config = '{\"url\":\"x\"}'");
  auto row = db::db_mcp_server_get_locked(*db_, saved->view.id);
  ASSERT_FALSE(row.ok());
  EXPECT_EQ(row.error().code, "db");
  // The name is present this time, and the tool list holds an entry without fields.
  sql("UPDATE mcp_servers SET config = '{\"name\":\"x\"}', tools = '[{}]'");
  EXPECT_EQ(db::db_mcp_server_get_locked(*db_, saved->view.id).error().code, "db");
}

TEST_F(McpStore, ViewStatusAndTools) {
  McpServerConfig c = http_with_secrets();
  auto saved = save(std::nullopt, c);
  ASSERT_TRUE(saved.ok());
  auto row = db::db_mcp_server_get_locked(*db_, saved->view.id).value();
  McpToolInfo tool;
  tool.name = "find";
  McpServerStatus live{McpServerState::connected, std::nullopt, std::nullopt, "2025-06-18", "crm", McpTransport::http, 5};
  auto view = mcp_server_view(live, std::vector<McpToolInfo>{tool}, row, {});
  EXPECT_EQ(view.status, live);
  EXPECT_EQ(view.tools.size(), 1u);
  // Being disabled in the stored row outweighs the live status: the view shows a bare disabled
  // status although the one passed in says connected.
  row.config.enabled = false;
  // With no live listing there are no tools to show either, since this row was read before any
  // were saved.
  view = mcp_server_view(live, std::nullopt, row, {});
  EXPECT_EQ(view.status, McpServerStatus{.state = McpServerState::disabled});
  EXPECT_TRUE(view.tools.empty());

  ASSERT_TRUE(db::with_db(*db_, [&](db::Connection& conn) {
    return db::mcp_server_save_tools(conn, row.id, std::vector<McpToolInfo>{tool});
  }));
  auto reread = db::db_mcp_server_get_locked(*db_, row.id).value();
  EXPECT_EQ(reread.tools.size(), 1u);
  EXPECT_TRUE(reread.tools_at.has_value());
  // Saving tools for an id without a row succeeds, so a listing that arrives after its server was
  // deleted is no error.
  EXPECT_TRUE(db::with_db(*db_, [&](db::Connection& conn) {
    return db::mcp_server_save_tools(conn, "unknown", std::vector<McpToolInfo>{});
  }));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// The opened application state reads a stored server's secrets for hiding
// them in texts, through the hook the store installs in the registry.
TEST(McpStoreHooks, TheOpenedStateKnowsAServersSecrets) {
  db::testing::TempDir t;
  AppStateOpenOptions options;
  options.secret_store = std::make_shared<MemorySecretStore>();
  auto state = app_state_open(t.path() / "data", options);
  ASSERT_TRUE(state.ok()) << state.error().text();
  McpServerConfig c;
  c.name = "CRM";
  c.url = "https://crm.example.test";
  c.auth = McpAuthKind::bearer;
  c.bearer_token = "Bearer tok-secret-1";
  c.headers = {{"X-Key", "hdr-secret-2", true}};
  // Passing false for the confirmation is enough here, as an HTTP server runs no command.
  auto saved = mcp_server_persist(*(*state)->db, (*state)->vault, std::nullopt, c, false);
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  // The token is given without the word Bearer, in the form that is sent as the credential, so it
  // is also found in texts where that word does not stand before it.
  EXPECT_EQ(mcp_secret_values(*(*state)->mcp, {saved->view.id}),
            (std::vector<std::string>{"hdr-secret-2", "tok-secret-1"}));
}

}  // namespace
}  // namespace corvane
