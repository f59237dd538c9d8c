// corvane-cmd [--data-dir DIR] [--events] COMMAND ['JSON']: runs one interface
// command in-process against a data folder and prints its JSON answer, or the
// error record with exit status 1.
// corvane-cmd [--data-dir DIR] [--events] --script FILE: runs a script of
// commands and event waits in one process (see script.hpp).
// `--events` prints `event NAME PAYLOAD` for every interface event, in
// emission order. `corvane-cmd --list` prints the command names; with
// `--args`, each name followed by its argument keys in reading order.
//
// The vault keeps its secrets where the program keeps them for the folder:
// where CORVANE_SECRET_STORE says ("keyring", "file:DIR", "memory"), else in
// the system keyring, or in the folder's key files when no keyring answers.
//
// Commands run as tasks of the async runtime, as in the program, so call
// sessions that a command starts live on until the process ends. Before it
// exits the tool ends every live session (end reason `app_stopped`) and waits
// for the session tasks to finish their teardown; then, when a command or a
// call's end started the after-call worker, it waits until the worker is idle
// (no pass under way, no wake-up kept), so that no run it claimed is left
// half-done. It never runs the start-up recovery of after-call runs: the
// program may hold the same folder.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/providers/chatgpt_test.hpp"
#include "commands/engine_host.hpp"
#include "db/agents_secrets.hpp"
#include "engine/after_call/queue.hpp"
#include "engine/session_start.hpp"
#include "app/app_state_open.hpp"
#include "app/contexts/engine_context.hpp"
#include "app/contexts/knowledge_context.hpp"
#include "app/contexts/mcp_context.hpp"
#include "app/contexts/local_models_context.hpp"
#include "base/private_files.hpp"
#include "transfer/import_recovery.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/runtime_spawner.hpp"
#include "local_models/catalog.hpp"
#include "local_models/ollama.hpp"
#include "local_models/engines.hpp"
#include "mcp/service.hpp"
#include "commands/mcp/service_commands.hpp"
#include "platform/descriptor_limit.hpp"
#include "secrets/store_choice.hpp"
#include "knowledge/call_searcher.hpp"
#include "app/knowledge_service.hpp"
#include "knowledge/service.hpp"
#include "runtime/runtime.hpp"
#include "script.hpp"
#include "util/app_folders.hpp"

namespace {

int usage() {
  std::cerr << "usage: corvane-cmd [--data-dir DIR] [--events] COMMAND ['JSON-ARGS']\n"
               "       corvane-cmd [--data-dir DIR] [--events] --script FILE\n"
               "       corvane-cmd --list [--args]\n"
               "Before it exits it ends the calls it started, waits for the after-call runs it took up and\n"
               "closes the MCP sessions it opened (5 s at most).\n";
  return 2;
}

// One line of output at a time: answers from the main thread, events from
// whichever thread emits them.
class Output {
 public:
  void line(std::string_view text) {
    std::lock_guard lock(mu_);
    std::cout << text << '\n' << std::flush;
  }

 private:
  std::mutex mu_;
};

constexpr auto kSessionsEndLimit = std::chrono::seconds(60);
// Every after-call run ends within its own 5-minute bound.
constexpr auto kAfterCallIdleLimit = std::chrono::seconds(330);

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane;
  // As the program does: a command's connections have the hard limit to use
  // (its output stays the command's own, so nothing is logged).
  (void)descriptor_limit_raise();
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
  std::optional<std::filesystem::path> script;
  bool print_events = false;
  for (;;) {
    if (i < args.size() && args[i] == "--data-dir") {
      if (data_dir || i + 1 >= args.size() || args[i + 1].empty()) return usage();
      data_dir = std::filesystem::path(args[i + 1]);
      i += 2;
    } else if (i < args.size() && args[i] == "--events") {
      print_events = true;
      ++i;
    } else if (i < args.size() && args[i] == "--script") {
      if (script || i + 1 >= args.size() || args[i + 1].empty()) return usage();
      script = std::filesystem::path(args[i + 1]);
      i += 2;
    } else {
      break;
    }
  }
  Output out;
  auto fail = [&out](const AppError& e) {
    out.line(e.to_json());
    return 1;
  };
  std::string name;
  std::string json_args = "{}";
  std::ifstream script_in;
  if (script) {
    if (i != args.size()) return usage();
    script_in.open(*script);
    if (!script_in) return fail(app_error_new(codes::io, "cannot read the script " + script->string()));
  } else {
    if (i >= args.size() || args.size() - i > 2) return usage();
    name = args[i];
    if (i + 1 < args.size()) json_args = args[i + 1];
    // A name outside the table is refused before anything is opened.
    if (!commands::command_find(name)) return fail(commands::command_not_found_error(name));
  }

  if (!data_dir) data_dir = app_data_folder();
  if (!data_dir) return fail(app_error_new(codes::io, "no data folder: set HOME, XDG_DATA_HOME or CORVANE_DATA_DIR"));
  AppStateOpenOptions options;
  options.agent_entry_names = db::agent_secret_entry_names;
  // The vault's store as the program picks it for the folder.
  auto store = secret_store_for_data_folder(*data_dir);
  if (!store) return fail(store.error());
  options.secret_store = std::move(store).value();
  // The local model catalogue first: opening the database reads the
  // installed models (older multilingual agents keep their local voices).
  local_catalogue_hooks_install(local_models::local_catalogue_hooks_make());
  auto state = app_state_open(*data_dir, options);
  if (!state) return fail(state.error());
  // An import the last run didn't finish is finished or undone first, as
  // the program's start does.
  transfer::import_recover_at_start(**state);

  int status = 0;
  {
    runtime::Runtime rt;
    App app = app_for_tool(std::move(state).value());
    commands::app_runtime_attach(app, rt);
    engine_install(app, rt);
    knowledge::knowledge_reindex_install(knowledge_context(*app.state));
    // Test chats search the documents as calls do.
    if (auto svc = knowledge::knowledge_service(app)) knowledge::knowledge_searcher_install(svc);
    local_models::local_llm_probe_install();
    // The ChatGPT account's provider test: its model list and e-mail.
    chatgpt_account_test_install();
    local_models::local_engines_install(local_models_context(*app.state), rt);
    mcp_service_install(app, rt);

    cmdtool::EventLog events;
    app.events->listen_all([&](std::string_view event, const std::string& payload) {
      // Printed before the script can see it: whatever the script does on
      // this event is printed after it.
      if (print_events) out.line("event " + std::string(event) + " " + payload);
      events.push(event, payload);
    });

    auto run = [&app](std::string_view command, std::string_view args_json) {
      return commands::command_run(app, command, args_json);
    };
    if (script) {
      cmdtool::ScriptRunner runner(events, {run, [&out](std::string_view l) { out.line(l); }});
      status = runner.run(script_in);
    } else {
      auto answer = run(name, json_args);
      if (answer) {
        out.line(answer.value());
      } else {
        status = fail(answer.error());
      }
    }
    engine::engine_sessions_stop(engine_context(*app.state), kSessionsEndLimit);
    (void)engine::after_call_wait_idle(engine_context(*app.state), kAfterCallIdleLimit);
    mcp_shutdown_blocking(mcp_context(*app.state));
    rt.shutdown();
  }
  return status;
}
