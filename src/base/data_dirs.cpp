#include "base/data_dirs.hpp"

#include <system_error>

namespace corvane {

DataDirs data_dirs_prepare(const std::filesystem::path& root) {
  DataDirs d;
  d.root = root;
  d.db_file = root / "corvane.sqlite";
  d.models = root / "models";
  d.recordings = root / "recordings";
  d.documents = root / "documents";
  d.bin = root / "bin";
  d.logs = root / "logs";
  return d;
}

Status data_dirs_create(const DataDirs& dirs) {
  for (const auto* dir : {&dirs.root, &dirs.models, &dirs.recordings, &dirs.documents, &dirs.bin}) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    // create_directories reports no error for an existing folder; a file in
    // the way is an error of its own.
    if (!ec && !std::filesystem::is_directory(*dir, ec)) {
      ec = std::make_error_code(std::errc::not_a_directory);
    }
    if (ec) return app_error_from_io(ec);
  }
  return {};
}

}  // namespace corvane
