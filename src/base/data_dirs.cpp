#include "base/data_dirs.hpp"

#include <system_error>

#include "base/private_files.hpp"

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
  d.secret_files = root / "secrets";
  return d;
}

Status data_dirs_create(const DataDirs& dirs) {
  for (const auto* dir : {&dirs.root, &dirs.models, &dirs.recordings, &dirs.documents, &dirs.bin}) {
    if (std::error_code ec = private_folders_create(*dir)) return app_error_from_io(ec);
  }
  // A folder found there keeps its rights, empty or not: nothing tells the
  // program made it (the user may have pointed the data folder at one of
  // theirs). Folders it makes are private from the start.
  return {};
}

}  // namespace corvane
