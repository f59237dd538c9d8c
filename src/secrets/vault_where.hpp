#pragma once
// Where the vault's store keeps the secrets, as the interface words it.
#include <string>

#include "secrets/vault.hpp"

namespace corvane {

struct SecretStoreWhere {
  std::string kind;    // "keyring" (the desktop keyring), "file" (unencrypted files) or "memory"
  std::string folder;  // the file store's folder, else empty
};

SecretStoreWhere secret_vault_where(const SecretVault& vault);

}  // namespace corvane
