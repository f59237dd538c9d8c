#pragma once
// The secret vault: every secret of the application (provider keys, carrier
// tokens, SIP passwords, tool and MCP header values, alert tokens) in one map
// from entry name to text, kept in the secret store as one head entry "vault"
// plus, when the text is longer than one entry takes, chunk entries
// "vault.{a|b}.{i}". A masked index (entry name -> masked value), mirrored in
// the settings, answers listings and masked reads without touching the
// store; the full map is read once, when first needed. A read of a name the
// index lacks loads it too: the index may mirror a store used before.
//
// Every operation blocks the calling thread while it talks to the store and
// the index store. SecretVault is a handle: copies share everything.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/secret_store.hpp"
#include "secrets/vault_index.hpp"

namespace corvane {

namespace vault_detail {
struct Shared;
}

struct SecretVault {
  std::shared_ptr<vault_detail::Shared> shared;
};

// The largest text, in UTF-16 code units, one store entry receives.
inline constexpr std::size_t kVaultChunkLimit = 1200;

// A new, unloaded vault on the desktop keyring, without index store.
SecretVault secret_vault_new();
// The same on another store (the file store the user chose, tests).
SecretVault secret_vault_with_store(std::shared_ptr<SecretStore> store);
// Attaches the index store and takes its masked index while nothing is loaded.
void secret_vault_attach_index(const SecretVault& vault, std::shared_ptr<VaultIndexStore> index_store);

Result<std::optional<std::string>> secret_get(const SecretVault& vault, std::string_view name);
// The masked value of the name from the masked index.
Result<std::optional<std::string>> secret_get_known(const SecretVault& vault, std::string_view name);
// Stores the trimmed value; returns its masked form.
Result<std::string> secret_set(const SecretVault& vault, std::string_view name, std::string_view value);
Status secret_delete(const SecretVault& vault, std::string_view name);
Status secrets_replace_all(const SecretVault& vault, const SecretMap& secrets);
Status secrets_merge(const SecretVault& vault, const SecretMap& secrets);
Result<SecretMap> secrets_export_all(const SecretVault& vault);
// Names of the masked index, ascending; nothing when no index is known.
std::optional<std::vector<std::string>> secret_keys_list(const SecretVault& vault);
// Whether reading `name` would ask the store: yes until the vault is loaded,
// for any name (the index never rules one out).
bool secret_read_needs_store(const SecretVault& vault, std::string_view name);
bool secret_vault_loaded(const SecretVault& vault);
// The stored key for a provider, or `missing_key` naming the provider.
Result<std::string> provider_key_required(const SecretVault& vault, std::string_view name,
                                          std::string_view provider_display_name);
// "agent:{agent}:tool:{tool}:header:{header with A-Z lowered}".
std::string agent_tool_header_secret_key(std::string_view agent_id, std::string_view tool_id,
                                         std::string_view header_name);

// The names a first load looks for when no head entry exists yet (secrets
// that older versions kept one per entry), ascending and unique.
std::vector<std::string> vault_legacy_entry_names(VaultIndexStore* index_store);
// The provider identifiers among those names ("provider:{id}").
std::span<const std::string_view> vault_legacy_provider_ids();

// The `secrets` error for a head, chunk marker, chunk set or digest that is
// not valid, as the keyring words it (the key files name their folder).
AppError vault_corrupt_error();

namespace texts {
extern const i18n::Text kVaultLocked;
extern const i18n::Text kVaultCorrupt;
extern const i18n::Text kVaultCorruptFiles;
extern const i18n::Text kSecretEmpty;
extern const i18n::Text kSecretMasked;
extern const i18n::Text kMissingKey;
}  // namespace texts

}  // namespace corvane
