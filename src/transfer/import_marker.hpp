#pragma once
// The note an import leaves in the data folder while it changes this
// computer: written and synced before the vault is touched, removed when
// the import has finished. Found at start-up, it tells the recovery what
// to finish or undo.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "base/data_dirs.hpp"
#include "base/result.hpp"

namespace corvane::transfer {

struct ImportMarker {
  std::string token;
  std::string backup_dir;
  std::string staging_dir;
  // The stored files ("{id}.{ext}") of this computer's documents that the
  // import removes; they go beside the safety copy.
  std::vector<std::string> documents_aside;
};
CORVANE_JSON_RECORD(ImportMarker);

// The vault entry that holds, while an import runs, the values its merge
// replaced (null for a key the vault did not have).
inline constexpr std::string_view kVaultBeforeKey = "transfer:vault_before";
// The local setting the table transaction sets to the import's token.
inline constexpr std::string_view kLastImportSetting = "transfer.last_import";

std::filesystem::path import_marker_path(const DataDirs& dirs);
// Written through a temporary file, synced, renamed into place.
Status import_marker_write(const DataDirs& dirs, const ImportMarker& marker);
// None when there is no marker; an unreadable one is an error.
Result<std::optional<ImportMarker>> import_marker_read(const DataDirs& dirs);
Status import_marker_remove(const DataDirs& dirs);

}  // namespace corvane::transfer
