#pragma once
// Which secret store the program and its tools use for a data folder.
#include <filesystem>
#include <memory>

#include "base/result.hpp"
#include "platform/secret_store.hpp"

namespace corvane {

// The store for a data folder, the choice logged once:
//   1. CORVANE_SECRET_STORE when set (the user's explicit choice);
//   2. the file store in the data folder's `secrets` folder once a secret was
//      written there: keys saved while no keyring answered stay there when a
//      keyring appears later (moving them is the user's choice). A folder
//      that exists but cannot be read is that store too, its operations
//      failing with what stops them: never a reason to choose again;
//   3. the keyring when a Secret Service can be reached;
//   4. else (no session bus, nothing owns org.freedesktop.secrets) the file
//      store in that folder, made at its first write: a start that only
//      reads leaves nothing that would choose it next time. A keyring that
//      exists but refuses (locked, a dismissed prompt) stays the store: its
//      errors are shown, never a switch.
// Fails only on an invalid CORVANE_SECRET_STORE.
Result<std::shared_ptr<SecretStore>> secret_store_for_data_folder(const std::filesystem::path& data_folder);

}  // namespace corvane
