/*
 * Picks the data folder from environment variables tried in a fixed order. Neither function
 * touches the disk, so a returned folder may not exist yet.
 */
#include "util/app_folders.hpp"

#include <cstdlib>

#include "base/app_id.hpp"

namespace corvane {
namespace {
// A variable set to the empty string counts as unset, so the caller moves on to its next choice.
const char* env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}
}  // namespace

std::optional<std::filesystem::path> app_data_folder() {
  if (const char* dir = env_nonempty("CORVANE_DATA_DIR")) return std::filesystem::path(dir);
  // The XDG rules ignore relative values.
  if (const char* xdg = env_nonempty("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    return std::filesystem::path(xdg) / kAppId;
  }
  if (const char* home = env_nonempty("HOME")) {
    return std::filesystem::path(home) / ".local" / "share" / kAppId;
  }
  return std::nullopt;
}

std::filesystem::path app_log_folder(const std::filesystem::path& data_folder) {
  return data_folder / "logs";
}

}  // namespace corvane
