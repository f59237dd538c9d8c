#pragma once
// The scripted file chooser of browser mode, for page tests: with no person
// at a native dialog, each file dialog takes the script's next unused line
// (a JSON path, a list of paths, or null for a cancelled dialog) and notes
// what it was asked in "<script>.requests", one JSON line per dialog. With
// no line left, the dialog answers as browser mode always does.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/shell_host.hpp"

namespace corvane::shell {

class DialogScript {
 public:
  explicit DialogScript(std::filesystem::path file) : file_(std::move(file)) {}

  // The scripted answer of the next dialog (empty: cancelled), or none when
  // the script has no line left for it.
  std::optional<Result<std::vector<std::string>>> answer(const FileDialogRequest& request);

 private:
  std::filesystem::path file_;
  std::mutex mu_;
  std::size_t used_ = 0;
};

}  // namespace corvane::shell
