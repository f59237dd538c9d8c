#include "layers/include_rules.hpp"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

namespace corvane::layers {

const std::vector<LayerRule>& layer_rules() {
  static const std::vector<LayerRule> rules = {
      {"providers", {"engine", "db", "commands", "telephony"}},
      {"models", {"db", "platform", "engine", "telephony", "commands"}},
      {"db", {"engine", "platform", "telephony", "commands"}},
      {"engine", {"commands", "platform"}},
      {"runtime", {"models", "db", "engine", "providers"}},
      {"json", {"models", "db", "engine", "providers"}},
      {"audio", {"providers", "engine", "db", "models", "telephony", "commands", "platform", "startup"}},
      // MCP serves the engine its tools: it sits on the engine, beside telephony.
      {"mcp", {"commands", "telephony"}},
      // Knowledge serves calls their search and embeds through the providers.
      {"knowledge", {"commands", "telephony"}},
      {"local_models", {"commands", "telephony"}},
      {"telephony", {"alerts", "transfer", "updates", "retention"}},
  };
  return rules;
}

std::string Violation::text() const { return fmt::format("{}:{} includes {}", file, line, included); }

namespace {

// The path inside the quotes of `#include "…"`, or empty.
std::string_view quoted_include(std::string_view line) {
  std::size_t i = line.find_first_not_of(" \t");
  if (i == std::string_view::npos || line[i] != '#') return {};
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string_view::npos || line.substr(i, 7) != "include") return {};
  i = line.find_first_not_of(" \t", i + 7);
  if (i == std::string_view::npos || line[i] != '"') return {};
  const std::size_t end = line.find('"', i + 1);
  if (end == std::string_view::npos) return {};
  return line.substr(i + 1, end - i - 1);
}

// A forbidden entry names a module ("engine") or a path prefix inside one
// ("startup/app"): it matches the include itself or anything below it.
bool matches(std::string_view included, std::string_view forbidden) {
  if (!included.starts_with(forbidden)) return false;
  return included.size() == forbidden.size() || included[forbidden.size()] == '/' ||
         included[forbidden.size()] == '.';
}

}  // namespace

std::vector<Violation> layer_violations(const std::filesystem::path& root, const std::vector<LayerRule>& rules) {
  std::vector<Violation> out;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const auto ext = entry.path().extension();
    if (ext == ".cpp" || ext == ".hpp" || ext == ".h") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    const std::string rel = path.lexically_relative(root).generic_string();
    const std::string top = rel.substr(0, rel.find('/'));
    const auto rule = std::find_if(rules.begin(), rules.end(), [&](const LayerRule& r) { return r.from == top; });
    if (rule == rules.end()) continue;
    std::ifstream in(path);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      const std::string_view included = quoted_include(line);
      if (included.empty()) continue;
      for (std::string_view forbidden : rule->forbidden) {
        if (matches(included, forbidden)) {
          out.push_back({rel, n, std::string(included)});
          break;
        }
      }
    }
  }
  return out;
}

}  // namespace corvane::layers
