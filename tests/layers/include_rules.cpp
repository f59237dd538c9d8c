#include "layers/include_rules.hpp"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

namespace corvane::layers {

namespace {
// The bottom floor: the ground, the catalogue, JSON, the runtime and the helpers.
const std::vector<std::string_view> kBottom = {"base", "i18n", "json", "runtime", "util"};
}  // namespace

const std::vector<LayerRule>& layer_rules() {
  static const std::vector<LayerRule> rules = {
      // The ground: the error record and the logger, worded through the
      // catalogue's texts; nothing else of the program.
      {"base", {}, {"i18n/text", "i18n/language", "json/escape", "util/text", "util/app_folders"}},
      // The bottom floor stands on itself and the ground.
      {"runtime", {}, kBottom},
      {"json", {}, kBottom},
      {"util", {}, kBottom},
      {"i18n", {}, kBottom},
      // Audio formats reach nothing above them.
      {"audio", {}, kBottom},
      // Time zones are read from the system's files by the bottom floor alone.
      {"timezone", {}, kBottom},
      // Records reach no store, platform, engine or module above.
      {"models", {"db", "platform", "engine", "telephony", "commands", "app", "startup", "providers", "secrets", "server",
                  "mcp", "knowledge", "local_models", "alerts", "transfer", "updates", "retention"}},
      // Stores reach no engine, platform, telephony, MCP, knowledge or
      // local-model code, nor the top.
      {"db", {"engine", "platform", "telephony", "commands", "mcp", "knowledge", "local_models", "app", "startup",
              "providers", "server", "alerts", "transfer", "updates", "retention"}},
      // The engines take a context of their own from the top and never reach
      // the application or the commands: their faces, the files that register
      // their commands, live in commands/<module>/.
      // Keys and settings come to the providers through their context.
      {"providers", {"engine", "db", "commands", "app", "startup", "telephony", "mcp", "knowledge", "local_models",
                     "server", "alerts", "transfer", "updates", "retention"}},
      // The engine talks to the OS through the application's hosts; the
      // modules that plug into it do so through its interfaces.
      {"engine", {"commands", "app", "startup", "platform", "knowledge", "mcp", "alerts"}},
      // MCP serves the engine its tools: it sits on the engine, beside telephony.
      {"mcp", {"commands", "app", "startup", "telephony", "knowledge", "alerts", "transfer", "server"}},
      // Knowledge serves calls their search and embeds through the providers.
      {"knowledge", {"commands", "app", "startup", "telephony", "mcp", "alerts", "transfer", "server"}},
      // Local engines serve the providers' interfaces, below the engine.
      {"local_models", {"commands", "app", "startup", "telephony", "engine", "mcp", "knowledge", "alerts", "transfer",
                        "server"}},
      // The carrier-facing server stands below the telephony it serves.
      // The modules that orchestrate the installation take the application
      // state, never the command table's handlers above it.
      {"server", {"commands", "telephony", "platform", "mcp", "knowledge", "local_models", "alerts",
                  "transfer", "updates", "retention"}},
      {"telephony", {"commands", "alerts", "transfer", "updates", "retention"}},
      {"alerts", {"commands", "knowledge", "local_models", "transfer", "updates", "retention"}},
      {"transfer", {"commands", "alerts", "updates", "retention"}},
      {"updates", {"commands", "engine", "db", "telephony", "mcp", "knowledge", "local_models", "alerts",
                   "transfer", "retention"}},
      {"retention", {"commands", "engine", "telephony", "mcp", "knowledge", "local_models", "alerts",
                     "transfer", "updates"}},
      // The secret vault sits beside the stores, on the platform's keyring; it
      // keeps its own list of the providers' old entries.
      {"secrets", {"engine", "telephony", "commands", "app", "startup", "providers", "mcp", "knowledge", "local_models",
                   "server", "alerts", "transfer", "updates", "retention"}},
      // The operating system's adapters serve the modules above; they hold no
      // store, secret, provider, engine or module of calls, nor the top.
      {"platform", {"engine", "telephony", "commands", "app", "startup", "secrets", "db", "providers", "mcp", "knowledge",
                    "local_models", "server", "alerts", "transfer", "updates", "retention"}},
      // The top holds the modules; the commands and start-up stand on it.
      {"app", {"commands", "startup"}},
      // The command table's handlers, the start-up and the programs' entry
      // points stand on every module.
      {"commands", {"main"}},
      {"startup", {"main"}},
      {"main", {}},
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
      bool broken = std::any_of(rule->forbidden.begin(), rule->forbidden.end(),
                                [&](std::string_view forbidden) { return matches(included, forbidden); });
      if (!rule->only.empty() && !matches(included, rule->from)) {
        broken = broken || std::none_of(rule->only.begin(), rule->only.end(),
                                        [&](std::string_view allowed) { return matches(included, allowed); });
      }
      if (broken) out.push_back({rel, n, std::string(included)});
    }
  }
  return out;
}

}  // namespace corvane::layers
