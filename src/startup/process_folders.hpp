#pragma once
// Folders known process-wide once start-up has found them: the packaged
// resources (set by the engine's start-up task) and the local models folder
// of the data folder (set by the set-up step). Each is set at most once per
// process; a second setting is ignored, so the first value stays.
#include <filesystem>
#include <optional>

#include "base/result.hpp"

namespace corvane::startup {

// The folder of the packaged resources: the program's own folder.
Result<std::filesystem::path> resource_dir_resolve();
std::optional<std::filesystem::path> resource_dir();
void resource_dir_set(const std::filesystem::path& dir);

// The voice detector's model as every program of this build looks for it:
// among the packaged resources (the program's own folder until start-up has
// set them), then in the speech folder of the source tree it was built from.
std::optional<std::filesystem::path> vad_model_find();

std::optional<std::filesystem::path> models_folder();
void models_folder_set(const std::filesystem::path& dir);

}  // namespace corvane::startup
