#include "retention/backups.hpp"

#include <string_view>

#include "base/app_error.hpp"
#include "base/path_inside.hpp"
#include "platform/system_figures.hpp"
#include "util/text.hpp"

namespace corvane::retention {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kBackupPrefix = "backup-";
}

std::vector<fs::path> backup_dirs_list(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = util::utf8_lossy(it->path().filename().string());
    if (!name.starts_with(kBackupPrefix)) continue;
    std::error_code fe;
    if (!it->is_directory(fe) || fe) continue;
    // A safety copy is a folder of the data folder itself; a link that
    // leads elsewhere is neither measured nor deleted.
    if (!path_within(folder, it->path())) continue;
    out.push_back(it->path());
  }
  return out;
}

std::uint64_t dir_size(const fs::path& folder) { return folder_size_bytes(folder); }

std::pair<std::uint64_t, std::uint64_t> backups_measure(const fs::path& data_folder) {
  const auto dirs = backup_dirs_list(data_folder);
  std::uint64_t bytes = 0;
  for (const auto& d : dirs) bytes += dir_size(d);
  return {bytes, dirs.size()};
}

Result<std::uint32_t> backups_remove_all(const fs::path& data_folder) {
  std::uint32_t removed = 0;
  for (const auto& d : backup_dirs_list(data_folder)) {
    std::error_code ec;
    fs::remove_all(d, ec);
    if (ec) return app_error_from_io(ec);
    ++removed;
  }
  return removed;
}

}  // namespace corvane::retention
