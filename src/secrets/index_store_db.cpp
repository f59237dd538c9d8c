/*
 * Passes the vault's index calls to the database functions through one lock object, turning a
 * failed load into a warning and no value.
 */
#include "secrets/index_store_db.hpp"

#include "db/access.hpp"
#include "base/log.hpp"

namespace corvane {

std::optional<SecretMap> DbVaultIndexStore::secrets_index_load() {
  auto stored = db::db_secrets_index_get(lock_);
  if (!stored) {
    log::warn("secrets", "Indexul seifului nu a putut fi citit: {}", stored.error().text());
    return std::nullopt;
  }
  return std::move(stored).value();
}

Status DbVaultIndexStore::secrets_index_save(const SecretMap& index) { return db::db_secrets_index_set(lock_, index); }

std::vector<std::string> DbVaultIndexStore::agent_secret_entry_names() {
  // An empty std::function would throw when called, so a missing reader yields no names.
  if (!agent_entry_names_) return {};
  return agent_entry_names_(lock_);
}

}  // namespace corvane
