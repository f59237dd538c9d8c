#pragma once
// The store of named secret entries under the secret vault. Three stores
// exist: the desktop keyring through the Secret Service (the default), a
// memory store for tests, and a folder of private files, which the user
// chooses or the program takes on a machine without a keyring (the choice
// for a data folder is secrets/store_choice.hpp). A missing entry is never
// an error: reads answer nothing and deletes succeed. Every other failure is
// an error of code `secrets`.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvane {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored text, nothing when the entry does not exist, or an error.
  virtual Result<std::optional<std::string>> credential_get(std::string_view name) = 0;
  // Creates or replaces the entry.
  virtual Status credential_set(std::string_view name, std::string_view text) = 0;
  // Removes the entry; a missing entry counts as removed.
  virtual Status credential_delete(std::string_view name) = 0;
};

// The `secrets` error for a store that refused an operation; `description`
// is the store's own wording of the failure (never a secret).
AppError secret_store_refused(std::string_view description);

// Which store to use, as the user configured it:
//   "" or "keyring"  the Secret Service (default)
//   "file:DIR"       private files in DIR (explicit opt-in, logged as a warning)
//   "memory"         an empty in-memory store (developer tools)
// Anything else is `invalid_input`.
Result<std::shared_ptr<SecretStore>> secret_store_open(std::string_view spec);

// The store chosen through the environment variable CORVANE_SECRET_STORE
// (same forms as secret_store_open), the keyring when it is not set.
Result<std::shared_ptr<SecretStore>> secret_store_from_env();

namespace texts {
extern const i18n::Text kSecretStoreRefused;
extern const i18n::Text kSecretStoreSpecInvalid;
}  // namespace texts

}  // namespace corvane
