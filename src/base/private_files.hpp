#pragma once
// The data folder is its user's alone: every folder in it 0700, every file
// 0600. The programs that write a data folder set the file-creation mask
// first thing, before they open anything, so that what libraries create
// (SQLite and its journals, recordings, uploads, the log) follows it;
// folders made here are 0700 whatever the mask.
#include <filesystem>
#include <system_error>

namespace corvane {

// The file-creation mask becomes 077 for the whole process.
void process_files_private();

// Creates `folder` and each missing parent with mode 0700. An existing
// folder is no error; a file in the way is `not_a_directory`.
std::error_code private_folders_create(const std::filesystem::path& folder);

// Takes every right of group and others from `root` and from each entry
// directly inside it (its folders, the database and its journals), logging
// each one changed; what an earlier version made 0755 or 0644 is private
// from then on. Links are left as they are; a failure is logged, not
// returned.
void private_modes_tighten(const std::filesystem::path& root);

}  // namespace corvane
