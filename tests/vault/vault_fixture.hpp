#pragma once
// A vault on a memory store with a memory index store, and helpers to build
// vault texts of a given length.
#include <gtest/gtest.h>

#include "platform/secret_store_memory.hpp"
#include "secrets/vault.hpp"
#include "secrets/vault_records.hpp"

namespace corvane::testing_vault {

using Op = MemorySecretStore::Op;

struct VaultWorld {
  std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
  std::shared_ptr<MemoryVaultIndexStore> index = std::make_shared<MemoryVaultIndexStore>();
  SecretVault vault = make();

  // A fresh vault on the same store and index store, as after a restart.
  SecretVault make() {
    SecretVault v = secret_vault_with_store(store);
    secret_vault_attach_index(v, index);
    return v;
  }
  std::vector<std::string> writes() const { return store->calls_of(Op::set); }
  std::vector<std::string> deletes() const { return store->calls_of(Op::del); }
};

// `{"v":1,"secrets":{"k":"…"}}` is 26 units plus the value.
inline constexpr std::size_t kOneEntryOverhead = 26;

inline std::string value_for_units(std::size_t total_units) {
  return std::string(total_units - kOneEntryOverhead, 'x');
}

}  // namespace corvane::testing_vault
