#pragma once
// The data folder is its user's alone: every folder the program makes in
// it 0700, every file 0600, each created with that mode explicitly. The
// process keeps the file-creation mask it was started with, so what it
// writes at a path the user chose (an export, a tool server's files in a
// project folder) gets the rights the user's own programs give.
#include <filesystem>
#include <system_error>

namespace corvane {

// Creates `folder` and each missing parent with mode 0700. An existing
// folder is no error; a file in the way is `not_a_directory`.
std::error_code private_folders_create(const std::filesystem::path& folder);

// Makes sure `file` exists with mode 0600 (creating it empty when missing,
// never following a link), so that a library or stream opening it next
// writes a private file. An existing file keeps its content.
std::error_code private_file_prepare(const std::filesystem::path& file);

// Takes every right of group and others from `path` (a file a copy or a
// library made with other rights); links are left as they are.
std::error_code private_mode_set(const std::filesystem::path& path);

}  // namespace corvane
