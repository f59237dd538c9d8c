// corvane-dev mcp-store [--lang L] DIR (save [--id ID] [--confirm] < config.json | list | resolve ID | delete ID)
// The MCP servers of the data folder DIR, with their secrets in a file vault
// in DIR/secrets (the index in DIR's database).
//   save     validates and stores the configuration: {"view":…,"changed":…}
//   list     the server views, oldest first, as one JSON array
//   resolve  the server's configuration ready for connecting, secrets in
//            clear (for checking what the vault holds)
//   delete   removes the server and its secrets; the ids of the agents
//            whose links were removed
// Errors print the error record and exit 1.
#include <cstdio>

#include "db/agents_secrets.hpp"
#include "db/mcp_servers.hpp"
#include "db/transaction.hpp"
#include "dev_lang.hpp"
#include "dev_verbs.hpp"
#include "mcp/store.hpp"
#include "platform/secret_store.hpp"
#include "secrets/index_store_db.hpp"
#include "store_verbs.hpp"

namespace corvane::dev {
namespace {

int usage() {
  std::fprintf(stderr,
               "usage: corvane-dev mcp-store %s DIR (save [--id ID] [--confirm] < config.json | list | resolve ID | "
               "delete ID)\n",
               kLangUsage);
  return 2;
}

int run(std::vector<std::string> args) {
  if (!lang_option_take(args)) return usage();
  if (args.size() < 2) return usage();
  const std::string dir = args[0];
  const std::string verb = args[1];
  args.erase(args.begin(), args.begin() + 2);
  auto db = open_data_folder_db(dir);
  if (!db) return 1;
  auto store = secret_store_open("file:" + dir + "/secrets");
  if (!store) return print_error_record(store.error());
  SecretVault vault = secret_vault_with_store(*store);
  secret_vault_attach_index(vault, std::make_shared<DbVaultIndexStore>(*db, db::agent_secret_entry_names));

  if (verb == "save") {
    std::optional<std::string> id;
    bool confirm = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--id" && i + 1 < args.size()) {
        id = args[++i];
      } else if (args[i] == "--confirm") {
        confirm = true;
      } else {
        return usage();
      }
    }
    auto config = json::read_text<McpServerConfig>(read_stdin());
    if (!config) return print_error_record(config.error());
    auto saved = mcp_server_persist(*db, vault, id, std::move(config).value(), confirm);
    if (!saved) return print_error_record(saved.error());
    std::string out = "{\"view\":" + json::to_text(saved->view) + ",\"changed\":" + (saved->changed ? "true" : "false") + "}";
    std::printf("%s\n", out.c_str());
    return 0;
  }
  if (verb == "list" && args.empty()) {
    auto views = db::with_db(*db, [](db::Connection& conn) -> Result<std::vector<McpServerView>> {
      CV_TRY(rows, db::mcp_server_rows(conn));
      CV_TRY(uses, db::mcp_server_uses(conn));
      std::vector<McpServerView> out;
      for (const auto& row : rows) out.push_back(mcp_server_view(std::nullopt, std::nullopt, row, uses));
      return out;
    });
    if (!views) return print_error_record(views.error());
    std::printf("%s\n", json::to_text(*views).c_str());
    return 0;
  }
  if (verb == "resolve" && args.size() == 1) {
    auto row = db::db_mcp_server_get_locked(*db, args[0]);
    if (!row) return print_error_record(row.error());
    auto resolved = mcp_resolve_secrets(vault, args[0], row->config);
    if (!resolved) return print_error_record(resolved.error());
    std::printf("%s\n", json::dump(mcp_resolved_config_json(*resolved)).c_str());
    return 0;
  }
  if (verb == "delete" && args.size() == 1) {
    auto row = db::db_mcp_server_get_locked(*db, args[0]);
    if (!row) return print_error_record(row.error());
    auto changed = db::with_transaction(*db, [&](db::Connection& conn) { return db::mcp_server_delete_unlink(conn, args[0]); });
    if (!changed) return print_error_record(changed.error());
    if (Status st = mcp_server_secrets_delete(vault, args[0], row->config); !st) return print_error_record(st.error());
    std::printf("%s\n", json::dump(json::Value(*changed)).c_str());
    return 0;
  }
  return usage();
}

const DevVerb reg{"mcp-store", "the MCP servers of a data folder: save, list, resolve, delete", run};

}  // namespace
}  // namespace corvane::dev
