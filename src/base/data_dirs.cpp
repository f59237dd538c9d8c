#include "base/data_dirs.hpp"

#include <string_view>
#include <system_error>

#include "base/private_files.hpp"

namespace corvane {

namespace {

// What the program makes directly in the data folder (the layout's folders,
// the database and its journals, the staging folders, the instance lock and
// socket, the markers of an update or an import); anything else there is
// the user's own.
constexpr std::string_view kOwnEntries[] = {
    "corvane.sqlite", "corvane.sqlite-wal", "corvane.sqlite-shm", "corvane.sqlite-journal", "models",
    "recordings",     "documents",          "bin",                "logs",                   "browser-files",
    "corvane.lock",   "corvane.sock",       "locks",              "update-restart",         "import-in-progress",
    "import-staging",
};

}  // namespace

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
  // An empty folder of ours found open to others is closed now.
  private_modes_tighten(dirs.root, kOwnEntries);
  return {};
}

}  // namespace corvane
