/*
 * Holds plain value types: each struct is filled by its producer and handed over through the JSON
 * registration that follows it. Small records are built into larger ones by value, so a nested
 * type must be declared before the one that holds it: the key derivation costs sit in the
 * encryption block, which the header may carry, and the import preview gathers file facts, counts,
 * items and telephony. An optional member keeps "not given" apart from zero or an empty string.
 */
#pragma once
// What crosses the borders of export, import and backups: the user's
// options, the bundle header, the manifest's model entries, and the results
// and progress reports of the transfer commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "i18n/phrase.hpp"
#include "json/record.hpp"
#include "models/enums.hpp"

namespace corvane::transfer {

struct ExportOptions {
  bool with_secrets = false;
  std::optional<std::string> password;
  bool with_calls = false;
  bool with_recordings = false;
};
CORVANE_JSON_RECORD(ExportOptions);

struct ImportOptions {
  // An import whose options were left untouched replaces and takes no calls; any other behaviour
  // has to be asked for.
  ImportMode mode = ImportMode::replace;
  bool take_calls = false;
};
CORVANE_JSON_RECORD(ImportOptions);

// A default-constructed value is not usable as costs: its m_kib of 0 lies below the 8192 minimum
// declared further down.
struct KdfParams {
  std::uint32_t m_kib = 0;
  std::uint32_t t = 0;
  std::uint32_t p = 0;
  friend bool operator==(const KdfParams&, const KdfParams&) = default;
};
CORVANE_JSON_RECORD(KdfParams);

// Argon2id costs a bundle may ask for; anything else is refused before any
// key is derived, so a crafted header cannot demand huge memory or time.
inline constexpr std::uint32_t kKdfMinMemKib = 8192;
// Both memory limits count KiB: the floor of 8192 is 8 MiB and this ceiling of 1048576 is 1 GiB.
inline constexpr std::uint32_t kKdfMaxMemKib = 1048576;
inline constexpr std::uint32_t kKdfMaxPasses = 16;
inline constexpr std::uint32_t kKdfMaxLanes = 16;
bool kdf_params_in_bounds(const KdfParams& p);

// Equality is defaulted and compares params through that type's own operator. A new member joins
// the comparison by itself, but it needs an operator== too, or this one becomes deleted.
struct Encryption {
  std::string kdf;
  std::uint32_t kdf_version = 0;
  KdfParams params;
  std::string salt;
  std::string aead;
  std::string nonce;
  std::uint32_t chunk = 0;
  friend bool operator==(const Encryption&, const Encryption&) = default;
};
CORVANE_JSON_RECORD(Encryption);

struct Header {
  std::uint32_t format = 0;
  std::uint32_t schema = 0;
  std::string app_version;
  std::int64_t created_at = 0;
  std::string compression;
  // Empty when the header describes no encryption. Two headers are equal here when both are empty
  // or both hold equal blocks.
  std::optional<Encryption> encryption;
  friend bool operator==(const Header&, const Header&) = default;
};
CORVANE_JSON_RECORD(Header);

// Equality covers the three members together, so two references with the same id but a different
// name or imported flag are unequal.
struct ModelRef {
  std::string id;
  std::string name;
  bool imported = false;
  friend bool operator==(const ModelRef&, const ModelRef&) = default;
};
CORVANE_JSON_RECORD(ModelRef);

struct ExportResult {
  std::string path;
  std::uint64_t bytes = 0;
  bool encrypted = false;
  std::uint32_t secrets = 0;
};
CORVANE_JSON_RECORD(ExportResult);

struct StorageEstimate {
  std::uint32_t agents = 0;
  std::uint32_t mcp_servers = 0;
  std::uint32_t numbers = 0;
  std::uint32_t sip_accounts = 0;
  std::uint32_t documents = 0;
  // Byte totals are 64-bit while the counts stay 32-bit, because a 32-bit total would wrap at 4
  // GiB.
  std::uint64_t documents_bytes = 0;
  std::uint32_t calls = 0;
  std::uint32_t recordings = 0;
  std::uint64_t recordings_bytes = 0;
  // Empty is not the same as 0: an estimate without a number of secrets differs from one that
  // found none.
  std::optional<std::uint32_t> secrets;
  bool twilio_connected = false;
  bool chatgpt_connected = false;
  std::vector<std::string> local_models;
};
CORVANE_JSON_RECORD(StorageEstimate);

struct BackupFileInfo {
  std::string file_name;
  std::uint64_t bytes = 0;
  bool encrypted = false;
  std::int64_t created_at = 0;
  std::string app_version;
  std::uint32_t format = 0;
  std::uint32_t schema = 0;
};
CORVANE_JSON_RECORD(BackupFileInfo);

// Shared by the preview and the result of an import, so a count added here appears in both.
struct TransferCounts {
  std::uint32_t agents = 0;
  std::uint32_t mcp_servers = 0;
  std::uint32_t numbers = 0;
  std::uint32_t sip_accounts = 0;
  std::uint32_t documents = 0;
  std::uint32_t calls = 0;
  std::uint32_t recordings = 0;
  std::uint32_t secrets = 0;
};
CORVANE_JSON_RECORD(TransferCounts);

enum class ImportItemKind { agent, mcp_server, sip_account, number, document, twilio };
// The strings follow the order of the enumerators; a new kind goes into both lists at the same
// position.
CORVANE_JSON_ENUM(ImportItemKind, "agent", "mcp_server", "sip_account", "number", "document", "twilio")
enum class ImportAction { add, update, same, conflict, remove };
CORVANE_JSON_ENUM(ImportAction, "add", "update", "same", "conflict", "remove")

struct ImportItem {
  ImportItemKind kind = ImportItemKind::agent;
  std::string id;
  std::string label;
  ImportAction action = ImportAction::add;
  std::optional<std::string> detail;
};
CORVANE_JSON_RECORD(ImportItem);

struct MissingModel {
  std::string id;
  std::string name;
  bool downloadable = false;
};
CORVANE_JSON_RECORD(MissingModel);

struct ImportTelephony {
  bool twilio_account = false;
  bool twilio_sip = false;
  std::uint32_t sip_accounts = 0;
  bool tunnel = false;
  std::optional<std::string> public_url;
  std::uint32_t numbers = 0;
};
CORVANE_JSON_RECORD(ImportTelephony);

struct ImportPreview {
  std::string token;
  BackupFileInfo file;
  std::string source_os;
  TransferCounts counts;
  bool with_secrets = false;
  bool with_calls = false;
  bool with_recordings = false;
  std::vector<ImportItem> items;
  // Same element type as items but a separate list, so a reader that walks only items misses
  // these.
  std::vector<ImportItem> removed_on_replace;
  std::vector<std::string> secrets_included;
  std::vector<std::string> missing_keys;
  std::vector<MissingModel> missing_models;
  bool chatgpt_reconnect = false;
  ImportTelephony telephony;
  std::vector<std::string> checks;
  // Empty and 0 are distinct here, so test for presence before reading the number.
  std::optional<std::uint32_t> migrated_from;
};
CORVANE_JSON_RECORD(ImportPreview);

enum class ImportTodoKind { model, key, chatgpt, telephony, check, document };
CORVANE_JSON_ENUM(ImportTodoKind, "model", "key", "chatgpt", "telephony", "check", "document")

struct ImportTodo {
  ImportTodoKind kind = ImportTodoKind::model;
  std::string text;
  std::optional<std::string> model_id;
  // The text unworded: an import that changes the interface language words
  // its to-dos again in the language it leaves. Not part of the value.
  std::optional<i18n::Phrase> words;
};
CORVANE_JSON_RECORD(ImportTodo);

struct ImportResult {
  std::string backup_dir;
  TransferCounts counts;
  bool took_calls = false;
  std::vector<ImportTodo> todo;
};
CORVANE_JSON_RECORD(ImportResult);

struct TransferProgress {
  std::string phase;
  // An empty value says that the phase has no figure to show, which differs from a progress of 0.
  std::optional<float> progress;
};
CORVANE_JSON_RECORD(TransferProgress);

}  // namespace corvane::transfer
