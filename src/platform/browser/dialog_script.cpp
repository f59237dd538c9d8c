/*
 * Answers each file dialog from a script that is read again from its first line on every call.
 * Under the mutex the request is logged first, then the count of lines already used selects the
 * next one.
 */
#include "platform/browser/dialog_script.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

namespace corvane::shell {

namespace {

using nlohmann::json;

std::string_view mode_name(FileDialogRequest::Mode m) {
  switch (m) {
    case FileDialogRequest::Mode::open_file: return "open_file";
    case FileDialogRequest::Mode::open_files: return "open_files";
    case FileDialogRequest::Mode::open_folder: return "open_folder";
    case FileDialogRequest::Mode::save_file: return "save_file";
  }
  return "open_file";
}

json request_json(const FileDialogRequest& r) {
  json filters = json::array();
  for (const auto& f : r.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
  return {{"mode", mode_name(r.mode)}, {"title", r.title}, {"defaultPath", r.default_path}, {"filters", filters}};
}

}  // namespace

std::optional<Result<std::vector<std::string>>> DialogScript::answer(const FileDialogRequest& request) {
  std::lock_guard lock(mu_);
  {
    std::ofstream log(file_.string() + ".requests", std::ios::app);
    log << request_json(request).dump() << '\n';
  }
  std::ifstream in(file_);
  std::string line;
  std::size_t index = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // The index grows on every non-empty line, skipped or not: with two lines used, indexes 0 and
    // 1 are passed over and the third non-empty line is the answer.
    if (index++ < used_) continue;
    ++used_;
    // With exceptions off, malformed JSON gives a discarded value, which matches none of the kinds
    // below and ends in the error; the line is spent all the same.
    json v = json::parse(line, nullptr, false);
    if (v.is_null()) return Result<std::vector<std::string>>(std::vector<std::string>{});
    if (v.is_string()) return Result<std::vector<std::string>>(std::vector<std::string>{v.get<std::string>()});
    if (v.is_array()) {
      std::vector<std::string> paths;
      for (const auto& p : v) {
        if (p.is_string()) paths.push_back(p.get<std::string>());
      }
      return Result<std::vector<std::string>>(std::move(paths));
    }
    return Result<std::vector<std::string>>(
        app_error_new(codes::internal, "the dialog script line is not a path, a list of paths or null"));
  }
  return std::nullopt;
}

}  // namespace corvane::shell
