#pragma once
// The data-folder layout: the folder of the installation and the fixed names
// inside it. Fixed at start-up; never changed afterwards.
#include <filesystem>

#include "base/result.hpp"

namespace corvane {

struct DataDirs {
  std::filesystem::path root;
  std::filesystem::path db_file;     // root/corvane.sqlite (the database open creates it)
  std::filesystem::path models;
  std::filesystem::path recordings;
  std::filesystem::path documents;
  std::filesystem::path bin;
  std::filesystem::path logs;        // the log facility creates it
  std::filesystem::path secret_files;  // the file secret store's folder when the program picks it (it creates it)
};

// The layout of `root`: one component appended per path, nothing resolved.
DataDirs data_dirs_prepare(const std::filesystem::path& root);

// Creates root, models, recordings, documents and bin in that order (with
// missing parents), each made 0700. Stops at the first folder that cannot be
// created and returns its `io` error; the folders made before it stay. A
// folder that existed keeps its rights, empty or not, and so does what it
// holds.
Status data_dirs_create(const DataDirs& dirs);

}  // namespace corvane
