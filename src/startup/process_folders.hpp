#pragma once
// Folders known process-wide once start-up has found them: the packaged
// resources (set by the engine's start-up task) and the local models folder
// of the data folder (set by the set-up step). Each is set at most once per
// process; a second setting is ignored, so the first value stays.
#include <filesystem>
#include <optional>

#include "lib/result.hpp"

namespace corvane::startup {

// The folder of the packaged resources: the program's own folder.
Result<std::filesystem::path> resource_dir_resolve();
std::optional<std::filesystem::path> resource_dir();
void resource_dir_set(const std::filesystem::path& dir);

std::optional<std::filesystem::path> models_folder();
void models_folder_set(const std::filesystem::path& dir);

}  // namespace corvane::startup
