#include "secrets/vault.hpp"
#include "secrets/vault_where.hpp"

#include <algorithm>
#include <array>

#include "base/log.hpp"
#include "platform/secret_store_file.hpp"
#include "platform/secret_store_memory.hpp"
#include "platform/secret_store_secret_service.hpp"
#include "runtime/poison_mutex.hpp"
#include "secrets/vault_records.hpp"
#include "secrets/vault_text.hpp"
#include "util/mask.hpp"
#include "util/text.hpp"

namespace corvane {
namespace texts {
// The lock text names an internal fault, the same in every language.
CORVANE_TEXT(kVaultLocked, "secrets.locked",
             "seiful de secrete este blocat", "seiful de secrete este blocat",
             "seiful de secrete este blocat", "seiful de secrete este blocat");
CORVANE_TEXT(kVaultCorrupt, "secrets.corrupt",
             "Seiful de secrete din inelul de chei al sistemului este corupt.",
             "The secrets vault in the system keyring is corrupted.",
             "Il deposito dei segreti nel portachiavi di sistema è danneggiato.",
             "El almacén de secretos del depósito de claves del sistema está dañado.");
CORVANE_TEXT(kVaultCorruptFiles, "secrets.corrupt_files",
             "Seiful de secrete din fișierele de chei din {} este corupt.",
             "The secrets vault in the key files in {} is corrupted.",
             "Il deposito dei segreti nei file delle chiavi in {} è danneggiato.",
             "El almacén de secretos de los archivos de claves de {} está dañado.");
CORVANE_TEXT(kSecretEmpty, "secrets.empty",
             "Valoarea secretului este goală.", "The secret value is empty.",
             "Il valore del segreto è vuoto.", "El valor del secreto está vacío.");
CORVANE_TEXT(kSecretMasked, "secrets.masked",
             "Lipește valoarea completă, nu forma mascată.", "Paste the full value, not the masked one.",
             "Incolla il valore completo, non quello mascherato.", "Pega el valor completo, no el enmascarado.");
CORVANE_TEXT(kMissingKey, "secrets.missing_key",
             "Lipsește cheia pentru {}. Adaug-o în Furnizori cloud.",
             "The key for {} is missing. Add it in Cloud providers.",
             "Manca la chiave per {}. Aggiungila in Fornitori cloud.",
             "Falta la clave para {}. Añádela en Proveedores en la nube.");
}  // namespace texts

namespace vault_detail {

struct State {
  std::optional<std::string> slot;     // chunk slot of the current head
  std::optional<SecretMap> secrets;    // the full map, once loaded
  std::optional<SecretMap> index;      // entry name -> masked value
};

struct Shared {
  explicit Shared(std::shared_ptr<SecretStore> s) : store(std::move(s)) {}
  const std::size_t chunk_limit = kVaultChunkLimit;
  std::shared_ptr<SecretStore> store;
  PoisonMutex state_lock;
  State state;
  PoisonMutex slot_lock;
  std::shared_ptr<VaultIndexStore> index_store;
};

}  // namespace vault_detail

namespace {

using vault_detail::Shared;
using vault_detail::State;

constexpr std::string_view kHead = "vault";
constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022";
constexpr std::size_t kProbeLimit = 4096;
constexpr std::string_view kLog = "secrets";

AppError lock_error() { return app_error_with_message(codes::internal, i18n::tr(texts::kVaultLocked)); }

// The corrupt error of the vault's store: the key files name their folder.
AppError corrupt_error(const Shared& s) {
  if (const auto* files = dynamic_cast<const FileSecretStore*>(s.store.get())) {
    return app_error_with_message(codes::secrets, i18n::tr(texts::kVaultCorruptFiles, files->dir().string()));
  }
  return vault_corrupt_error();
}

std::string chunk_name(std::string_view slot, std::size_t i) { return fmt::format("vault.{}.{}", slot, i); }

bool is_blank(std::string_view v) { return util::trim(v).empty(); }

SecretMap build_index(const SecretMap& secrets) {
  SecretMap index;
  for (const auto& [name, value] : secrets) {
    if (!is_blank(value)) index.emplace(name, secret_mask(value));
  }
  return index;
}

std::shared_ptr<VaultIndexStore> index_store_of(Shared& s) {
  auto g = s.slot_lock.lock();
  if (!g) return nullptr;
  return s.index_store;
}

// Rebuilds the masked index from `secrets`, mirrors it to the index store
// (after a load only when it changed) and makes both current. A load that
// found nothing mirrors nothing: the stored index may describe the keys of
// another store (the keyring, while these are the files of a start without
// one), and an empty one would hide them.
void publish(Shared& s, SecretMap secrets, bool after_load) {
  SecretMap index = build_index(secrets);
  const bool found_nothing = after_load && index.empty();
  if (!found_nothing && (!after_load || !s.state.index || *s.state.index != index)) {
    if (auto store = index_store_of(s)) {
      Status saved = store->secrets_index_save(index);
      if (!saved) log::warn(kLog, "secrete: indexul nu a putut fi salvat: {}", saved.error().text());
    }
  }
  s.state.index = std::move(index);
  s.state.secrets = std::move(secrets);
}

// Deletes the chunks of `slot` numbered from `first` upwards that still exist.
void remove_stale_chunks(Shared& s, std::string_view slot, std::size_t first) {
  std::size_t end = first;
  while (end - first < kProbeLimit) {
    auto got = s.store->credential_get(chunk_name(slot, end));
    if (!got || !*got) break;
    ++end;
  }
  for (std::size_t i = end; i > first; --i) {
    Status del = s.store->credential_delete(chunk_name(slot, i - 1));
    if (!del) log::warn(kLog, "secrete: o bucată veche a seifului nu a putut fi ștearsă ({})", del.error().text());
  }
}

// Writes the map: inline in the head when it fits, else chunks into the slot
// other than the current one, then the head, then clears stale chunks.
Status save(Shared& s, const SecretMap& secrets) {
  const std::string text = vault_file_to_text(VaultFile{1, secrets});
  std::optional<std::string> new_slot;
  std::size_t pieces_written = 0;
  std::string head;
  if (vault_text::utf16_units(text) <= s.chunk_limit) {
    head = text;
  } else {
    new_slot.emplace(1, s.state.slot == "a" ? 'b' : 'a');
    auto pieces = vault_text::split_units(text, s.chunk_limit);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      CV_CHECK(s.store->credential_set(chunk_name(*new_slot, i), pieces[i]));
    }
    pieces_written = pieces.size();
    head = vault_chunk_marker_to_text(ChunkIndex{*new_slot, pieces.size(), vault_text::sha256_hex(text)});
  }
  CV_CHECK(s.store->credential_set(kHead, head));
  for (std::string_view slot : {"a", "b"}) {
    remove_stale_chunks(s, slot, new_slot == slot ? pieces_written : 0);
  }
  s.state.slot = std::move(new_slot);
  return {};
}

// The joined chunk texts after checking their digest; corrupt when a chunk is
// missing or the digest differs.
Result<std::string> vault_chunks_join_verified(Shared& s, const ChunkIndex& chunks) {
  std::string joined;
  for (std::uint64_t i = 0; i < chunks.n; ++i) {
    CV_TRY(piece, s.store->credential_get(chunk_name(chunks.slot, i)));
    if (!piece) return corrupt_error(s);
    joined += *piece;
  }
  if (vault_text::sha256_hex(joined) != chunks.sha256) return corrupt_error(s);
  return joined;
}

Status migrate(Shared& s) {
  std::vector<std::string> names = vault_legacy_entry_names(index_store_of(s).get());
  SecretMap found;
  for (const auto& name : names) {
    CV_TRY(value, s.store->credential_get(name));
    if (value) found.emplace(name, std::move(*value));
  }
  s.state.slot.reset();
  // Nothing to move writes nothing: an empty head would be a store that
  // holds keys for whoever chooses a store by what it holds.
  if (found.empty()) {
    publish(s, std::move(found), true);
    return {};
  }
  CV_CHECK(save(s, found));
  log::info(kLog, "secrete: {} elemente vechi mutate în seiful din keychain", found.size());
  for (const auto& [name, value] : found) {
    Status del = s.store->credential_delete(name);
    if (!del) log::warn(kLog, "secrete: elementul vechi nu a putut fi șters după migrare ({})", del.error().text());
  }
  publish(s, std::move(found), true);
  return {};
}

Status load(Shared& s) {
  CV_TRY(head_text, s.store->credential_get(kHead));
  if (!head_text) return migrate(s);
  auto head = vault_head_from_text(*head_text);
  if (!head) return corrupt_error(s);
  if (head->secrets) {
    s.state.slot.reset();
    publish(s, std::move(*head->secrets), true);
    return {};
  }
  if (!head->chunks) return corrupt_error(s);
  const ChunkIndex& chunks = *head->chunks;
  if (chunks.slot != "a" && chunks.slot != "b") return corrupt_error(s);
  CV_TRY(joined, vault_chunks_join_verified(s, chunks));
  auto file = vault_file_from_text(joined);
  if (!file) return corrupt_error(s);
  s.state.slot = chunks.slot;
  publish(s, std::move(file->secrets), true);
  return {};
}

Status ensure_loaded(Shared& s) {
  if (s.state.secrets) return {};
  return load(s);
}

// Saves a changed map and makes it current; memory stays as it was on failure.
Status commit(Shared& s, SecretMap next) {
  CV_CHECK(save(s, next));
  publish(s, std::move(next), false);
  return {};
}

}  // namespace

AppError vault_corrupt_error() { return app_error_with_message(codes::secrets, i18n::tr(texts::kVaultCorrupt)); }

std::span<const std::string_view> vault_legacy_provider_ids() {
  // The providers whose keys older versions kept one entry each: the
  // catalogue as those versions had it (a test holds it to the current one).
  static constexpr std::array<std::string_view, 22> kIds{
      "openai",     "anthropic",    "gemini",     "chatgpt",       "groq",          "deepseek",
      "deepgram",   "elevenlabs",   "cartesia",   "azure_speech",  "gladia",        "soniox",
      "rime",       "sarvam",       "hume",       "neets",         "aicoustics",    "local_openai",
      "local_whisper", "local_piper", "local_supertonic", "local_kokoro"};
  return kIds;
}

std::vector<std::string> vault_legacy_entry_names(VaultIndexStore* index_store) {
  std::vector<std::string> names;
  for (const auto id : vault_legacy_provider_ids()) names.push_back(fmt::format("provider:{}", id));
  names.emplace_back("provider:twilio_auth_token");
  names.emplace_back("chatgpt:registration");
  names.emplace_back("chatgpt:host_id");
  if (index_store) {
    for (auto& n : index_store->agent_secret_entry_names()) names.push_back(std::move(n));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

SecretVault secret_vault_with_store(std::shared_ptr<SecretStore> store) {
  return SecretVault{std::make_shared<Shared>(std::move(store))};
}

SecretVault secret_vault_new() { return secret_vault_with_store(std::make_shared<SecretServiceStore>()); }

void secret_vault_attach_index(const SecretVault& vault, std::shared_ptr<VaultIndexStore> index_store) {
  Shared& s = *vault.shared;
  std::optional<SecretMap> stored = index_store->secrets_index_load();
  if (auto g = s.slot_lock.lock()) s.index_store = std::move(index_store);
  // An empty index tells nothing: the first masked read asks the store.
  if (stored && stored->empty()) stored.reset();
  if (auto g = s.state_lock.lock()) {
    if (!s.state.secrets) s.state.index = std::move(stored);
  }
}

Result<std::optional<std::string>> secret_get(const SecretVault& vault, std::string_view name) {
  Shared& s = *vault.shared;
  auto g = s.state_lock.lock();
  if (!g) return lock_error();
  // The index never answers "missing" alone: it may mirror another store
  // (the keys saved while another one was in use) or a save that failed.
  CV_CHECK(ensure_loaded(s));
  auto it = s.state.secrets->find(std::string(name));
  if (it == s.state.secrets->end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Result<std::optional<std::string>> secret_get_known(const SecretVault& vault, std::string_view name) {
  Shared& s = *vault.shared;
  auto g = s.state_lock.lock();
  if (!g) return lock_error();
  if (!s.state.index) CV_CHECK(load(s));
  if (!s.state.index) return std::optional<std::string>();
  auto it = s.state.index->find(std::string(name));
  if (it == s.state.index->end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Result<std::string> secret_set(const SecretVault& vault, std::string_view name, std::string_view value) {
  std::string_view trimmed = util::trim(value);
  if (trimmed.empty()) return app_error_invalid_input(i18n::tr(texts::kSecretEmpty));
  if (trimmed.substr(0, kBullets.size()) == kBullets) return app_error_invalid_input(i18n::tr(texts::kSecretMasked));
  Shared& s = *vault.shared;
  auto g = s.state_lock.lock();
  if (!g) return lock_error();
  CV_CHECK(ensure_loaded(s));
  auto it = s.state.secrets->find(std::string(name));
  if (it == s.state.secrets->end() || it->second != trimmed) {
    SecretMap next = *s.state.secrets;
    next.insert_or_assign(std::string(name), std::string(trimmed));
    CV_CHECK(commit(s, std::move(next)));
  }
  return secret_mask(trimmed);
}

Status secret_delete(const SecretVault& vault, std::string_view name) {
  Shared& s = *vault.shared;
  auto g = s.state_lock.lock();
  if (!g) return lock_error();
  // As for reads: a name the index lacks may still be in the store.
  CV_CHECK(ensure_loaded(s));
  if (!s.state.secrets->contains(std::string(name))) return {};
  SecretMap next = *s.state.secrets;
  next.erase(std::string(name));
  return commit(s, std::move(next));
}

Status secrets_replace_all(const SecretVault& vault, const SecretMap& secrets) {
  Shared& s = *vault.shared;
  auto g = s.state_lock.lock();
  if (!g) return lock_error();
  CV_CHECK(ensure_loaded(s));
  if (*s.state.secrets == secrets) return {};
  return commit(s, secrets);
}

Status secrets_merge(const SecretVault& vault, const SecretMap& secrets) {
  Shared& s = *vault.shared;
  auto g = s.state_lock.lock();
  if (!g) return lock_error();
  CV_CHECK(ensure_loaded(s));
  SecretMap next = *s.state.secrets;
  bool changed = false;
  for (const auto& [name, value] : secrets) {
    if (is_blank(value)) continue;
    auto it = next.find(name);
    if (it != next.end() && it->second == value) continue;
    next.insert_or_assign(name, value);
    changed = true;
  }
  if (!changed) return {};
  return commit(s, std::move(next));
}

Result<SecretMap> secrets_export_all(const SecretVault& vault) {
  Shared& s = *vault.shared;
  auto g = s.state_lock.lock();
  if (!g) return lock_error();
  CV_CHECK(ensure_loaded(s));
  return *s.state.secrets;
}

std::optional<std::vector<std::string>> secret_keys_list(const SecretVault& vault) {
  Shared& s = *vault.shared;
  auto g = s.state_lock.lock();
  if (!g || !s.state.index) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& [name, masked] : *s.state.index) names.push_back(name);  // map order is byte order
  return names;
}

bool secret_read_needs_store(const SecretVault& vault, std::string_view name) {
  Shared& s = *vault.shared;
  auto g = s.state_lock.lock();
  (void)name;  // until loaded, every read asks the store
  return !g || !s.state.secrets;
}

SecretStoreWhere secret_vault_where(const SecretVault& vault) {
  const SecretStore* store = vault.shared ? vault.shared->store.get() : nullptr;
  if (const auto* file = dynamic_cast<const FileSecretStore*>(store)) return {"file", file->dir().string()};
  if (dynamic_cast<const MemorySecretStore*>(store)) return {"memory", {}};
  return {"keyring", {}};
}

bool secret_vault_loaded(const SecretVault& vault) {
  Shared& s = *vault.shared;
  auto g = s.state_lock.lock();
  return g && s.state.secrets.has_value();
}

Result<std::string> provider_key_required(const SecretVault& vault, std::string_view name,
                                          std::string_view provider_display_name) {
  CV_TRY(value, secret_get(vault, name));
  if (!value || is_blank(*value)) {
    return app_error_with_message(codes::missing_key, i18n::tr(texts::kMissingKey, provider_display_name));
  }
  return std::move(*value);
}

std::string agent_tool_header_secret_key(std::string_view agent_id, std::string_view tool_id,
                                         std::string_view header_name) {
  return fmt::format("agent:{}:tool:{}:header:{}", agent_id, tool_id, util::ascii_lower(header_name));
}

}  // namespace corvane
