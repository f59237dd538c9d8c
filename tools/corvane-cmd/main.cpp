// corvane-cmd [--data-dir DIR] COMMAND ['JSON']: runs one interface command
// in-process against a data folder and prints its JSON answer, or the error
// record with exit status 1. `corvane-cmd --list` prints the command names;
// with `--args`, each name followed by its argument keys in reading order.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "db/agents_secrets.hpp"
#include "lib/app_state_open.hpp"
#include "lib/commands/command_table.hpp"
#include "util/app_folders.hpp"

namespace {

int usage() {
  std::cerr << "usage: corvane-cmd [--data-dir DIR] COMMAND ['JSON-ARGS']\n"
               "       corvane-cmd --list [--args]\n";
  return 2;
}

int fail(const corvane::AppError& e) {
  std::cout << e.to_json() << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--list") {
    const bool with_args = args.size() == 2 && args[1] == "--args";
    if (args.size() != 1 && !with_args) return usage();
    for (const auto& spec : commands::command_specs()) {
      std::cout << spec.name;
      if (with_args) {
        for (auto key : spec.args) std::cout << ' ' << key;
      }
      std::cout << '\n';
    }
    return 0;
  }
  std::size_t i = 0;
  std::optional<std::filesystem::path> data_dir;
  if (i < args.size() && args[i] == "--data-dir") {
    if (i + 1 >= args.size() || args[i + 1].empty()) return usage();
    data_dir = std::filesystem::path(args[i + 1]);
    i += 2;
  }
  if (i >= args.size() || args.size() - i > 2) return usage();
  const std::string& name = args[i];
  const std::string json_args = i + 1 < args.size() ? args[i + 1] : "{}";

  // A name outside the table is refused before anything is opened.
  if (!commands::command_find(name)) return fail(commands::command_not_found_error(name));
  if (!data_dir) data_dir = app_data_folder();
  if (!data_dir) return fail(app_error_new(codes::io, "no data folder: set HOME, XDG_DATA_HOME or CORVANE_DATA_DIR"));
  AppStateOpenOptions options;
  options.agent_entry_names = db::agent_secret_entry_names;
  auto state = app_state_open(*data_dir, options);
  if (!state) return fail(state.error());
  auto answer = commands::command_run(app_for_tool(std::move(state).value()), name, json_args);
  if (!answer) return fail(answer.error());
  std::cout << answer.value() << '\n';
  return 0;
}
