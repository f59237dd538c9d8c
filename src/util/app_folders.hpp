#pragma once
// Where the application keeps its files on this computer.
#include <filesystem>
#include <optional>

namespace corvane {

// The application's data folder: CORVANE_DATA_DIR when set and not empty,
// else $XDG_DATA_HOME/<application id> (an absolute XDG_DATA_HOME only),
// else ~/.local/share/<application id>; none when HOME is not known either.
std::optional<std::filesystem::path> app_data_folder();

// The log folder inside a data folder.
std::filesystem::path app_log_folder(const std::filesystem::path& data_folder);

}  // namespace corvane
