#pragma once
// The vault's index store on the application database: the masked index in
// the settings key `secrets.index`, and the entry names of stored agents
// through a reader that the agent store supplies. Each call takes the
// database lock once, so it is never called while that lock is held.
#include <functional>
#include <memory>

#include "db/lock.hpp"
#include "secrets/vault_index.hpp"

namespace corvane {

class DbVaultIndexStore : public VaultIndexStore {
 public:
  // Names of the vault entries of every stored agent (agent store; empty on
  // a database failure).
  using AgentEntryNames = std::function<std::vector<std::string>(db::DbLock&)>;

  DbVaultIndexStore(db::DbLock& lock, AgentEntryNames agent_entry_names)
      : lock_(lock), agent_entry_names_(std::move(agent_entry_names)) {}

  std::optional<SecretMap> secrets_index_load() override;
  Status secrets_index_save(const SecretMap& index) override;
  std::vector<std::string> agent_secret_entry_names() override;

 private:
  db::DbLock& lock_;
  AgentEntryNames agent_entry_names_;
};

}  // namespace corvane
