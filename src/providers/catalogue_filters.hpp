#pragma once
// Filtered walks over outside data that holds more entries than the system
// can use: a provider's model array where only real-time transcription
// models count, and the local models folder where only sub-folders count.
// The readers that turn a kept entry into a record belong to the client or
// catalogue that calls the walk; they may drop an entry themselves.
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "json/value.hpp"
#include "providers/provider.hpp"

namespace corvane {

// Elements whose `transcription_mode` is exactly the string "real_time",
// handed in order to `read`; the entries it returns, in order. A value that
// is not an array yields nothing.
std::vector<ModelEntry> real_time_models(const json::Value& models,
                                         const std::function<std::optional<ModelEntry>(const json::Value&)>& read);

// The folders directly inside `folder`, in the order the file system lists
// them; unreadable entries and everything that is not a folder are skipped,
// and an unreadable folder gives an empty list.
std::vector<std::filesystem::path> model_folders(const std::filesystem::path& folder);

}  // namespace corvane
