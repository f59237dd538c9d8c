/*
 * Opens the application on a data folder in a fixed sequence, each step relying on the ones
 * before: folders, database, vault, state, then the parts that need the finished state. A second
 * function wraps such a state in a handle for tools without windows.
 */
#include "app/app_state_open.hpp"

#include "db/call_read_lock.hpp"
#include "db/open.hpp"
#include "engine/languages/language_support.hpp"
#include "i18n/language.hpp"
#include "base/app_id.hpp"
#include "base/data_dirs.hpp"
#include "base/log.hpp"
#include "platform/autostart.hpp"
#include "platform/notifications.hpp"
#include "secrets/vault.hpp"
#include "models/results/updater_status.hpp"

namespace corvane {

Result<std::shared_ptr<AppState>> app_state_open(const std::filesystem::path& data_folder,
                                                 const AppStateOpenOptions& options) {
  DataDirs dirs = data_dirs_prepare(data_folder);
  // Replaced before the folders are created, so that the override is the log folder that gets
  // created.
  if (options.logs) dirs.logs = *options.logs;
  CV_CHECK(data_dirs_create(dirs));
  // The migration of older multilingual agents keeps a language whose
  // voice is a local engine only when it sees the installed models.
  engine::language_support_read(dirs.models);
  CV_TRY(conn, db::db_open_file(dirs.db_file.string()));
  CV_TRY(version, conn.query_int("PRAGMA user_version"));
  log::info("", "db: inițializată la {} (schema v{})", dirs.db_file.string(), version);
  // Last use of the connection here before it moves into the state; an error returns with no state
  // built.
  if (options.on_database_open) CV_CHECK(options.on_database_open(conn));
  SecretVault vault = options.secret_store ? secret_vault_with_store(options.secret_store) : secret_vault_new();
  CV_TRY(state, app_state_new(std::move(conn), std::move(dirs), vault));
  // Opened after the writer has migrated the file. The path comes from the state because dirs has
  // been moved from.
  CV_TRY(reads, db::call_read_lock_open(state->dirs.db_file.string()));
  state->reads = std::move(reads);
  // The index store works on the state's database lock, so it can't be attached until the state
  // exists.
  secret_vault_attach_index(state->vault, std::make_shared<DbVaultIndexStore>(*state->db, options.agent_entry_names));
  ui_language_set(app_state_settings(*state).language);
  return state;
}

// The shell and runtime pointers keep their null defaults.
App app_for_tool(std::shared_ptr<AppState> state) {
  App app;
  app.state = std::move(state);
  app.updates = std::make_shared<updates::Updates>();
  app.updates->status.current_version = std::string(kAppVersion);
  app.updates->status.download_page = std::string(updates::kDownloadPage);
  app.autostart = XdgAutostart::for_user();
  app.notifications = std::make_shared<DbusNotifications>();
  return app;
}

}  // namespace corvane
