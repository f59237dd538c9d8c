#pragma once
// The safety-copy folders an import leaves in the data folder: folders
// directly inside it whose name begins with "backup-" (case-sensitive; the
// prefix alone counts). Measured and removed as opaque trees of files.
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace corvane::retention {

// In listing order; none when the folder can't be listed.
std::vector<std::filesystem::path> backup_dirs_list(const std::filesystem::path& folder);
// (total bytes, number of folders).
std::pair<std::uint64_t, std::uint64_t> backups_measure(const std::filesystem::path& data_folder);
// Removes them in listing order; the first failure stops the removal with
// an "io" error, the folders removed before staying removed.
Result<std::uint32_t> backups_remove_all(const std::filesystem::path& data_folder);
// Every entry below the folder at its own size; links are never followed.
std::uint64_t dir_size(const std::filesystem::path& folder);

}  // namespace corvane::retention
