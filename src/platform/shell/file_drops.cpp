/*
 * Turns a dropped uri-list into local paths and packs a drag step into the JSON text the page
 * receives. The list is cut at line feeds, and a line is trimmed and then passed to local_path;
 * one that yields no path is dropped without an error, so the result can be shorter than the list
 * or empty. The functions hold no state between calls.
 */
#include "platform/shell/file_drops.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "util/percent.hpp"

namespace corvane::shell {

namespace {

// Only `s` is folded, and only ASCII letters, so `prefix` must be given in lower case: an
// upper-case letter in it could never match.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// "file:///p", "file://localhost/p" and "file:/p" name a local path.
std::optional<std::string> local_path(std::string_view uri) {
  if (!starts_with_ci(uri, "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    // The length test turns the prefix test into an equality; without it "localhost.example" would
    // pass as this machine.
    if (!host.empty() && !(host.size() == 9 && starts_with_ci(host, "localhost"))) return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  // A query or fragment is no part of a file's path.
  if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  auto decoded = util::percent_decode(rest);
  if (!decoded || decoded->empty() || decoded->front() != '/') return std::nullopt;
  return decoded;
}

}  // namespace

std::vector<std::string> uri_list_paths(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (auto path = local_path(line)) out.push_back(std::move(*path));
  }
  return out;
}

std::string drag_files_payload(DragFilesKind kind, const std::vector<std::string>& paths, double x, double y) {
  const char* name = "over";
  switch (kind) {
    case DragFilesKind::enter: name = "enter"; break;
    case DragFilesKind::over: name = "over"; break;
    case DragFilesKind::drop: name = "drop"; break;
    case DragFilesKind::leave: name = "leave"; break;
  }
  nlohmann::json j = {{"kind", name}, {"paths", paths}, {"position", {{"x", x}, {"y", y}}}};
  // File names on Linux may hold bytes that are not UTF-8; with the default handler dump() would
  // throw on them, here they become replacement characters.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvane::shell
