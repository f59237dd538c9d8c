/*
 * Picks usable entries out of a JSON array or a folder, passing over unfit ones instead of
 * failing.
 */
#include "providers/catalogue_filters.hpp"

#include <system_error>

namespace corvane {

std::vector<ModelEntry> real_time_models(const json::Value& models,
                                         const std::function<std::optional<ModelEntry>(const json::Value&)>& read) {
  std::vector<ModelEntry> out;
  if (!models.is_array()) return out;
  for (const json::Value& element : models) {
    if (!element.is_object()) continue;
    auto mode = element.find("transcription_mode");
    // The type test must precede get_ref, which needs a string.
    if (mode == element.end() || !mode->is_string() || mode->get_ref<const std::string&>() != "real_time") continue;
    if (auto entry = read(element)) out.push_back(std::move(*entry));
  }
  return out;
}

std::vector<std::filesystem::path> model_folders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // The error_code overload reports a missing or unreadable folder without throwing.
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // A failure partway keeps the folders found so far.
    if (ec) break;
    // A separate code per entry, so one unreadable entry doesn't end the walk. Links to folders
    // count as folders.
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !type_ec) out.push_back(it->path());
  }
  return out;
}

}  // namespace corvane
