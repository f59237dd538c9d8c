/*
 * Keeps a masked index in memory behind one mutex, with one-shot failures that a caller can arm
 * for the next save. Loads and reads return copies, so nothing handed out refers to guarded state.
 */
#include "secrets/vault_index.hpp"

#include <stdexcept>

namespace corvane {

std::optional<SecretMap> MemoryVaultIndexStore::secrets_index_load() {
  std::lock_guard lk(mu_);
  return stored_;
}

Status MemoryVaultIndexStore::secrets_index_save(const SecretMap& index) {
  std::lock_guard lk(mu_);
  // Cleared before the throw, so a single save throws. An error armed as well stays for the save
  // after, and neither failure touches stored_ or saves_.
  if (throw_next_) {
    throw_next_ = false;
    throw std::runtime_error("index store failed midway");
  }
  if (fail_next_) {
    AppError e = std::move(*fail_next_);
    fail_next_.reset();
    return e;
  }
  ++saves_;
  stored_ = index;
  return {};
}

std::vector<std::string> MemoryVaultIndexStore::agent_secret_entry_names() {
  std::lock_guard lk(mu_);
  return agent_names_;
}

std::optional<SecretMap> MemoryVaultIndexStore::stored() const {
  std::lock_guard lk(mu_);
  return stored_;
}

int MemoryVaultIndexStore::saves() const {
  std::lock_guard lk(mu_);
  return saves_;
}

void MemoryVaultIndexStore::fail_next_save(AppError error) {
  std::lock_guard lk(mu_);
  fail_next_ = std::move(error);
}

void MemoryVaultIndexStore::throw_next_save() {
  std::lock_guard lk(mu_);
  throw_next_ = true;
}

void MemoryVaultIndexStore::set_agent_names(std::vector<std::string> names) {
  std::lock_guard lk(mu_);
  agent_names_ = std::move(names);
}

}  // namespace corvane
