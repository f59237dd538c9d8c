#pragma once
// Where the vault's masked index lives between runs (entry name -> masked
// value, in the settings key `secrets.index`), and the agent entry names that
// the one-time migration of per-entry secrets must look for. The database-backed
// store is attached at start-up; MemoryVaultIndexStore serves tests and tools.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace corvane {

using SecretMap = std::map<std::string, std::string>;

class VaultIndexStore {
 public:
  virtual ~VaultIndexStore() = default;
  // The stored index; nothing when it is missing, unreadable or the store
  // failed.
  virtual std::optional<SecretMap> secrets_index_load() = 0;
  // Writes the index; the vault logs a failure and otherwise ignores it.
  virtual Status secrets_index_save(const SecretMap& index) = 0;
  // "agent:{id}:webhook_auth" and the secret tool-header entry names of every
  // stored agent, in agent and tool order; empty when the store failed.
  virtual std::vector<std::string> agent_secret_entry_names() = 0;
};

class MemoryVaultIndexStore : public VaultIndexStore {
 public:
  explicit MemoryVaultIndexStore(std::optional<SecretMap> stored = std::nullopt) : stored_(std::move(stored)) {}

  std::optional<SecretMap> secrets_index_load() override;
  Status secrets_index_save(const SecretMap& index) override;
  std::vector<std::string> agent_secret_entry_names() override;

  std::optional<SecretMap> stored() const;
  int saves() const;
  // The next save fails with this error (it is not stored).
  void fail_next_save(AppError error);
  // The next save throws, as a holder that fails midway.
  void throw_next_save();
  void set_agent_names(std::vector<std::string> names);

 private:
  mutable std::mutex mu_;
  std::optional<SecretMap> stored_;
  int saves_ = 0;
  std::optional<AppError> fail_next_;
  bool throw_next_ = false;
  std::vector<std::string> agent_names_;
};

}  // namespace corvane
