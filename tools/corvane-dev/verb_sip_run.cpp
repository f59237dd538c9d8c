// corvane-dev sip-run [--data-dir DIR] [--seconds N]: runs the SIP user
// agents of a data folder as the program does. DIR is opened as corvane-cmd
// opens it (the vault of CORVANE_SECRET_STORE, the call engine installed);
// every enabled connection is applied (paused instead when `auto_answer` is
// off) and the retry task started. Each interface event is printed as
// `event NAME PAYLOAD`. On SIGTERM or SIGINT, or after N seconds (default:
// until a signal), every user agent is stopped (at most 3 s) and the tool
// exits 0.
#include <csignal>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "commands/engine_host.hpp"
#include "db/agents_secrets.hpp"
#include "dev_verbs.hpp"
#include "engine/session_start.hpp"
#include "app/app_state_open.hpp"
#include "app/commands/runtime_spawner.hpp"
#include "app/contexts/engine_context.hpp"
#include "platform/secret_store.hpp"
#include "runtime/runtime.hpp"
#include "telephony/sip/mod/apply.hpp"
#include "util/app_folders.hpp"

namespace corvane::dev {
namespace {

int usage() {
  std::fprintf(stderr, "usage: corvane-dev sip-run [--data-dir DIR] [--seconds N]\n");
  return 2;
}

int sip_run_verb(const std::vector<std::string>& args) {
  std::optional<std::filesystem::path> data_dir;
  std::optional<long> seconds;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i + 1 >= args.size()) return usage();
    if (args[i] == "--data-dir") {
      data_dir = args[++i];
    } else if (args[i] == "--seconds") {
      char* end = nullptr;
      const long n = std::strtol(args[++i].c_str(), &end, 10);
      if (!end || *end != '\0' || n < 0) return usage();
      seconds = n;
    } else {
      return usage();
    }
  }
  // The stop signals are taken by sigtimedwait: blocked before any runtime
  // thread starts, so every thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  if (!data_dir) data_dir = app_data_folder();
  if (!data_dir) return print_error_record(app_error_new(codes::io, "no data folder"));
  AppStateOpenOptions options;
  options.agent_entry_names = db::agent_secret_entry_names;
  auto store = secret_store_from_env();
  if (!store) return print_error_record(store.error());
  options.secret_store = std::move(store).value();
  auto state = app_state_open(*data_dir, options);
  if (!state) return print_error_record(state.error());

  std::mutex out_mu;
  {
    runtime::Runtime rt;
    App app = app_for_tool(std::move(state).value());
    commands::app_runtime_attach(app, rt);
    engine_install(app, rt);
    app.events->listen_all([&](std::string_view event, const std::string& payload) {
      std::lock_guard lock(out_mu);
      std::printf("event %.*s %s\n", int(event.size()), event.data(), payload.c_str());
      std::fflush(stdout);
    });
    rt.block_on(sip::telephony_sip_start(app, rt));
    rt.spawn(sip::sip_account_retry_task(app, rt)).detach();

    timespec wait{};
    timespec* limit = nullptr;
    if (seconds) {
      wait.tv_sec = *seconds;
      limit = &wait;
    }
    for (;;) {
      const int sig = limit ? sigtimedwait(&stop_signals, nullptr, limit) : sigwaitinfo(&stop_signals, nullptr);
      if (sig >= 0 || errno != EINTR) break;
    }
    sip::sip_ua_stop_all_exit(app);
    engine::engine_sessions_stop(engine_context(*app.state), std::chrono::seconds(3));
    rt.shutdown();
  }
  return 0;
}

const DevVerb reg{"sip-run", "sip-run [--data-dir DIR] [--seconds N]: the SIP user agents of a data folder, events printed",
                  sip_run_verb};

}  // namespace
}  // namespace corvane::dev
