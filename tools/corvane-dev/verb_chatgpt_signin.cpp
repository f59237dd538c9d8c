// corvane-dev chatgpt-signin [--lang ro|en|it|es] [--data-dir DIR] [--wait S] [--verbose] MODE
// Signs in with a ChatGPT account as the program does: opens DIR (default
// the program's data folder) as corvane-cmd does, with the status listener
// installed, runs `chatgpt_login_start` with MODE (default, new_account,
// enable_plan) and prints
//   event NAME JSON   for every `chatgpt:status` and `data:changed`
//   start JSON        the start's answer
//   status JSON       the status once the attempt is no longer pending
// It waits while the sign-in is pending, at most S seconds (60 by default),
// then cancels it. Exit 0 only when the attempt ended without a message;
// 1 when it failed, was cancelled or the start failed; 2 for a usage error.
// --verbose writes the debug log to standard error.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "dev_lang.hpp"
#include "dev_verbs.hpp"
#include "provider_verbs.hpp"
#include "i18n/language.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/runtime_spawner.hpp"
#include "base/log.hpp"
#include "commands/providers/chatgpt_commands.hpp"
#include "providers/chatgpt/signin.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"

namespace corvane::dev {
namespace {

int usage() {
  std::fprintf(stderr,
               "usage: corvane-dev chatgpt-signin %s [--data-dir DIR] [--wait S] [--verbose] "
               "default|new_account|enable_plan\n",
               kLangUsage);
  return 2;
}

std::mutex g_out;
void line(const std::string& s) {
  std::lock_guard lock(g_out);
  std::printf("%s\n", s.c_str());
  std::fflush(stdout);
}

int run(std::vector<std::string> args) {
  // The language is set again after the data folder is opened, which sets
  // the folder's own.
  std::optional<std::uint8_t> lang;
  if (!args.empty() && args[0] == "--lang" && args.size() >= 2) {
    lang = lang_option_set(args[1]);
    if (!lang) return usage();
    args.erase(args.begin(), args.begin() + 2);
  }
  std::optional<std::filesystem::path> dir;
  unsigned wait_s = 60;
  bool verbose = false;
  std::optional<std::string> mode;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--data-dir" && i + 1 < args.size() && !args[i + 1].empty()) {
      dir = args[++i];
    } else if (a == "--wait" && i + 1 < args.size()) {
      try {
        wait_s = unsigned(std::stoul(args[++i]));
      } catch (const std::exception&) {
        return usage();
      }
      if (wait_s > 3600) return usage();
    } else if (a == "--verbose") {
      verbose = true;
    } else if (!mode && !a.starts_with("--")) {
      mode = a;
    } else {
      return usage();
    }
  }
  if (!mode) return usage();
  if (verbose) {
    log::LogConfig config;
    config.default_level = log::Level::debug;
    config.to_stdout = false;
    config.file = "/dev/stderr";
    log::init(config);
  }
  auto state = data_folder_open(dir);
  if (!state) return print_error_record(state.error());
  if (lang) ui_language_set(*lang);

  int status = 1;
  {
    runtime::Runtime rt;
    App app = app_for_tool(std::move(state).value());
    commands::app_runtime_attach(app, rt);
    app.events->listen_all([](std::string_view event, const std::string& payload) {
      if (event == "chatgpt:status" || event == "data:changed") line("event " + std::string(event) + " " + payload);
    });
    chatgpt::chatgpt_status_listener_install(app);
    auto started = commands::command_run(app, "chatgpt_login_start", json::dump(json::Value{{"mode", *mode}}));
    if (!started) {
      print_error_record(started.error());
    } else {
      line("start " + started.value());
      auto account = app.state->providers->account();
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait_s);
      auto pending = [&] {
        auto lock = account->pending_mu.lock();
        return lock && account->pending.has_value();
      };
      while (pending() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (pending()) (void)commands::command_run(app, "chatgpt_login_cancel", "{}");
      auto final_status = commands::command_run(app, "chatgpt_status", "{}");
      if (final_status) {
        line("status " + final_status.value());
        auto read = json::read_text<ChatGptStatus>(final_status.value());
        status = read && !read->message ? 0 : 1;
      } else {
        print_error_record(final_status.error());
      }
    }
    rt.shutdown();
  }
  return status;
}

const DevVerb reg{"chatgpt-signin", "[--lang L] [--data-dir DIR] [--wait S] [--verbose] MODE: ChatGPT account sign-in",
                  run};

}  // namespace
}  // namespace corvane::dev
