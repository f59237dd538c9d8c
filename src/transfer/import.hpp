#pragma once
// The pieces of an import's apply step that touch the disk: the safety copy
// of the database beside the data, the ids that existed before the import,
// and putting one carried file in place.
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "db/lock.hpp"
#include "i18n/text.hpp"
#include "base/data_dirs.hpp"
#include "base/result.hpp"

namespace corvane::transfer {

// "VACUUM INTO" the target file under one hold of the lock; code `db` with
// the safety-copy-failed text on any failure.
Status backup_vacuum_into(db::DbLock& db, const std::filesystem::path& target);

// A new folder "backup-%Y-%m-%d-%H%M%S" (local time of `now` in the system's
// zone; "-2", "-3" … when taken) in the data folder holding corvane.sqlite.
Result<std::filesystem::path> safety_copy_make(db::DbLock& db, const DataDirs& dirs, std::time_t now);

struct ExistingIds {
  std::vector<std::string> mcp_servers;                          // in row order
  std::vector<std::pair<std::string, std::string>> documents;    // (id, kind) in row order
};
// Under one hold of the lock.
Result<ExistingIds> import_existing_ids(db::DbLock& db);

// Renames the file into place (replacing one there), or copies it and
// deletes the source when the rename fails (another disk).
Status file_move_or_copy(const std::filesystem::path& source, const std::filesystem::path& destination);

namespace texts {
extern const i18n::Text kSafetyCopyFailed;
}  // namespace texts

}  // namespace corvane::transfer
