#pragma once
// Export: everything that describes this installation's setup written into
// one bundle file, and the estimate of what such a file would carry.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/lock.hpp"
#include "i18n/text.hpp"
#include "base/data_dirs.hpp"
#include "base/result.hpp"
#include "models/transfer/transfer_records.hpp"
#include "secrets/vault.hpp"
#include "transfer/bundle/manifest.hpp"

namespace corvane::transfer {

inline constexpr std::string_view kBundleExtension = "corvane";
inline constexpr std::size_t kMinPasswordChars = 8;

// A phase text in the interface language and an optional fraction 0..1.
using ExportProgress = std::function<void(std::string_view phase, std::optional<float> progress)>;

struct BundleFileEntry {
  std::string name;
  std::filesystem::path path;
};

// A safe entry name: characters outside A-Z a-z 0-9 . _ - become '_',
// leading dots go, at most 120 characters are kept.
std::string bundle_entry_name(std::string_view text);

// The database's part of the manifest, read under one hold of the lock.
Result<Bundle> bundle_collect(db::DbLock& db, const ExportOptions& options, bool with_recordings);

// Writes the bundle to `path` (through a ".part" file beside it).
Result<ExportResult> bundle_export(db::DbLock& db, const SecretVault& vault, const DataDirs& dirs,
                                   const ExportOptions& options, const KdfParams& kdf,
                                   const std::filesystem::path& path, const ExportProgress& progress);

// Everything but `secrets`, `chatgpt_connected` and `local_models`.
Result<StorageEstimate> table_counts(db::DbLock& db, const DataDirs& dirs);
Result<StorageEstimate> bundle_estimate(db::DbLock& db, const SecretVault& vault, const DataDirs& dirs);

namespace texts {
extern const i18n::Text kPhaseSettings;
extern const i18n::Text kPhaseKeyring;
extern const i18n::Text kPhaseEncrypting;
extern const i18n::Text kPhaseWriting;
extern const i18n::Text kPhaseFiles;
extern const i18n::Text kPhaseChecking;
extern const i18n::Text kPasswordTooShort;
extern const i18n::Text kSaveFailed;
}  // namespace texts

}  // namespace corvane::transfer
