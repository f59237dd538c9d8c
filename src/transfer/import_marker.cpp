/*
 * Keeps one ImportMarker as a JSON file in the data folder, so that a later run can learn of an
 * import that didn't finish. Writing and removing both end by syncing the folder, since a rename
 * or deletion could otherwise be lost in a power cut.
 */
#include "transfer/import_marker.hpp"
#include "base/private_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace corvane::transfer {

CORVANE_JSON_FIELDS(ImportMarker, "ImportMarker",
                    json::field<&ImportMarker::token>("token"),
                    json::field<&ImportMarker::backup_dir>("backup_dir"),
                    json::field<&ImportMarker::staging_dir>("staging_dir"),
                    json::field<&ImportMarker::documents_aside>("documents_aside"))

namespace {

AppError io_error(int err) { return app_error_from_io(std::error_code(err, std::generic_category())); }

Status sync_path(const std::filesystem::path& p, int flags) {
  const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return io_error(errno);
  const int rc = ::fsync(fd);
  // Saved before close, which may change errno.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return io_error(err);
  return {};
}

}  // namespace

std::filesystem::path import_marker_path(const DataDirs& dirs) { return dirs.root / "import-in-progress"; }

Status import_marker_write(const DataDirs& dirs, const ImportMarker& marker) {
  const auto path = import_marker_path(dirs);
  auto tmp = path;
  tmp += ".tmp";
  if (std::error_code ec = private_file_prepare(tmp)) return app_error_from_io(ec);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << json::to_text(marker);
    out.flush();
    // A failed stream may leave errno at 0, which would read as success, so EIO stands in.
    if (!out) return io_error(errno ? errno : EIO);
  }
  // The contents reach the disk before the rename gives them the real name; in the other order a
  // crash could leave an empty or partial marker there.
  CV_CHECK(sync_path(tmp, O_RDONLY));
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return app_error_from_io(ec);
  return sync_path(dirs.root, O_RDONLY | O_DIRECTORY);
}

Result<std::optional<ImportMarker>> import_marker_read(const DataDirs& dirs) {
  std::ifstream in(import_marker_path(dirs), std::ios::binary);
  if (!in) {
    std::error_code ec;
    // None is returned only when the file is found to be absent; if that can't be told, the caller
    // gets an error rather than skip a pending recovery.
    if (!std::filesystem::exists(import_marker_path(dirs), ec) && !ec) return std::optional<ImportMarker>();
    return io_error(errno ? errno : EIO);
  }
  std::stringstream text;
  text << in.rdbuf();
  CV_TRY(marker, json::read_text<ImportMarker>(text.str()));
  return std::optional<ImportMarker>(std::move(marker));
}

Status import_marker_remove(const DataDirs& dirs) {
  std::error_code ec;
  // Removing an absent marker is no error, so the call can be repeated.
  std::filesystem::remove(import_marker_path(dirs), ec);
  if (ec) return app_error_from_io(ec);
  return sync_path(dirs.root, O_RDONLY | O_DIRECTORY);
}

}  // namespace corvane::transfer
