// corvane-dev tunnel DIR [--port P] [--hold S]: runs the tunnel task for the
// data folder DIR against the local port P (8787 by default), printing each
// `tunnel:status` event as `tunnel:status JSON`. It stops at `running` (S
// seconds later with --hold) or at `error`, kills the tunnel, and prints
// `child gone` once the program's process group has ended. Exit status 0
// only after `running`. The release API is GitHub's, or CORVANE_PROVIDER_BASES
// `github`; the vault's store follows CORVANE_SECRET_STORE.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "dev_verbs.hpp"
#include "json/record.hpp"
#include "base/app_error.hpp"
#include "app/app_state_open.hpp"
#include "app/commands/runtime_spawner.hpp"
#include "platform/process.hpp"
#include "platform/secret_store.hpp"
#include "runtime/runtime.hpp"
#include "telephony/tunnel/runtime.hpp"

namespace corvane::dev {
namespace {

int usage() {
  std::fprintf(stderr, "usage: corvane-dev tunnel DIR [--port P] [--hold S]\n");
  return 2;
}

constexpr auto kChildGoneLimit = std::chrono::seconds(30);

int tunnel_verb(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  unsigned port = 8787;
  unsigned hold = 0;
  for (std::size_t i = 1; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return usage();
    try {
      const unsigned long v = std::stoul(args[i + 1]);
      if (args[i] == "--port" && v >= 1 && v <= 65535) port = unsigned(v);
      else if (args[i] == "--hold" && v <= 86400) hold = unsigned(v);
      else return usage();
    } catch (const std::exception&) {
      return usage();
    }
  }
  AppStateOpenOptions options;
  auto store = secret_store_from_env();
  if (!store) return print_error_record(store.error());
  options.secret_store = std::move(store).value();
  auto opened = app_state_open(args[0], options);
  if (!opened) return print_error_record(opened.error());

  std::mutex mu;
  std::condition_variable cv;
  std::optional<telephony::TunnelPhase> last;
  bool reached_running = false;
  int status = 1;
  {
    runtime::Runtime rt;
    App app = app_for_tool(std::move(opened).value());
    commands::app_runtime_attach(app, rt);
    auto tunnel = telephony::tunnel_runtime_of(*app.state);
    telephony::TunnelHost host = telephony::tunnel_host_new(app);
    host.server_port = [port] { return std::uint16_t(port); };
    host.status_changed = [&](const telephony::TunnelState& s) {
      std::lock_guard lock(mu);
      std::printf("tunnel:status %s\n", json::to_text(s).c_str());
      std::fflush(stdout);
      last = s.state;
      if (s.state == telephony::TunnelPhase::running) reached_running = true;
      cv.notify_all();
    };
    (void)telephony::tunnel_launch(tunnel, host);
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return last == telephony::TunnelPhase::running || last == telephony::TunnelPhase::error; });
    }
    if (reached_running && hold > 0) std::this_thread::sleep_for(std::chrono::seconds(hold));
    if (!reached_running) {
      // The failed task frees the runtime itself once the address is cleared.
      const auto end = std::chrono::steady_clock::now() + kChildGoneLimit;
      while (telephony::tunnel_is_running(*tunnel) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    const int pid = tunnel->child_pid.load();
    (void)telephony::tunnel_kill(tunnel, host);
    if (pid > 0) {
      const auto end = std::chrono::steady_clock::now() + kChildGoneLimit;
      while (platform::process_group_alive(pid) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (platform::process_group_alive(pid)) {
        std::fprintf(stderr, "corvane-dev tunnel: the tunnel's process group %d is still alive\n", pid);
        return 1;
      }
    }
    // The task ends after its tear-down (the handle reaps the program).
    const auto end = std::chrono::steady_clock::now() + kChildGoneLimit;
    while (tunnel->child_running.load() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("child gone\n");
    std::fflush(stdout);
    status = reached_running ? 0 : 1;
  }
  return status;
}

const DevVerb reg{"tunnel", "DIR [--port P] [--hold S]: run the public tunnel once", tunnel_verb};

}  // namespace
}  // namespace corvane::dev
