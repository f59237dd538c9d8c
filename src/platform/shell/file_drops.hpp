#pragma once
// Files dropped on the window from outside: the paths in a text/uri-list
// and the `drag:files` event the page turns into new documents.
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

// The local paths of a text/uri-list: one address a line (CRLF or LF),
// lines starting with "#" are comments. Only file: addresses on this
// machine (no host or "localhost") count, percent-decoded; any other line,
// and one that does not decode to an absolute path, is skipped.
std::vector<std::string> uri_list_paths(std::string_view text);

enum class DragFilesKind { enter, over, drop, leave };

// {"kind", "paths", "position": {"x", "y"}} with the position in physical
// pixels of the window's content.
std::string drag_files_payload(DragFilesKind kind, const std::vector<std::string>& paths, double x, double y);

}  // namespace corvane::shell
