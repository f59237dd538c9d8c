#pragma once
// Opening the application on a data folder: the layout with its folders, the
// database (migrated), the secret vault with its index on the database, and
// the application state with its settings copy. The program's start-up and
// tools such as corvane-cmd both open the state this way.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "db/sqlite.hpp"
#include "app/app_state.hpp"
#include "app/app_state_handle.hpp"
#include "base/result.hpp"
#include "secrets/index_store_db.hpp"
#include "platform/secret_store.hpp"

namespace corvane {

struct AppStateOpenOptions {
  // Replaces the layout's `logs` path (the program's own log folder).
  std::optional<std::filesystem::path> logs;
  // Runs on the migrated connection before the state is built (the program
  // closes the calls an earlier run left live here); an error stops the open.
  std::function<Status(db::Connection&)> on_database_open;
  // The agent store's reader of the vault entry names its agents use (none:
  // the vault looks at its own index only).
  DbVaultIndexStore::AgentEntryNames agent_entry_names;
  // The store the vault keeps its secrets in (none: the system keyring).
  std::shared_ptr<SecretStore> secret_store;
};

// Lays out and creates the folders, opens and migrates the database, logs
// the schema version, creates the vault (the keyring is read only when a
// full secret is first needed), builds the state, attaches the vault's index
// store and sets the interface language from the settings. The first
// failure is returned; what was done before it stays.
Result<std::shared_ptr<AppState>> app_state_open(const std::filesystem::path& data_folder,
                                                 const AppStateOpenOptions& options = {});

// An application without windows on an opened state: the updater state and
// the desktop services (XDG autostart, D-Bus notifications). Commands run on
// it one at a time, in the calling thread.
App app_for_tool(std::shared_ptr<AppState> state);

}  // namespace corvane
