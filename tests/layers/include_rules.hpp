#pragma once
// The layer rules as data, and a reader of the quoted #include lines of a
// source tree that reports every line breaking one.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::layers {

// Files under `from/` may not include anything under any of `forbidden/`.
// A floor with `only` entries includes nothing but itself and those (a
// module, or a path prefix inside one such as "i18n/text").
struct LayerRule {
  std::string_view from;
  std::vector<std::string_view> forbidden;
  std::vector<std::string_view> only = {};
};

// The rules of the design note, one row per module that has one.
const std::vector<LayerRule>& layer_rules();

struct Violation {
  std::string file;  // relative to the tree's root, with '/'
  int line = 0;
  std::string included;
  std::string text() const;  // "providers/x.cpp:5 includes engine/y.hpp"
};

// Every quoted include of every .cpp/.hpp/.h under `root` whose first path
// component is forbidden for the file's own first component (or, for a rule
// with `only` entries, is neither the file's own module nor one of them), in
// path and line order. Angle-bracket includes are the system's and not looked at.
std::vector<Violation> layer_violations(const std::filesystem::path& root, const std::vector<LayerRule>& rules);

}  // namespace corvane::layers
