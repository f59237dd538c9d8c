// corvane-dev monitor-demo SECONDS: a made-up monitored call on the local
// server (on a port the system picks, over an application state in memory),
// to try a monitor client against: 440 Hz on the caller's side, 880 Hz on
// the agent's, in 20 ms frames, then the end of the call.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "db/migrations.hpp"
#include "db/open.hpp"
#include "dev_verbs.hpp"
#include "engine/monitor/monitor.hpp"
#include "app/app_state.hpp"
#include "app/server_state.hpp"
#include "platform/secret_store_memory.hpp"
#include "secrets/vault.hpp"
#include "runtime/runtime.hpp"
#include "server/local_server.hpp"
#include "server/monitor_socket.hpp"

namespace corvane::dev {
namespace {

using namespace std::chrono_literals;

// Phase comes from the absolute sample index first + i, not from the start of the buffer, so
// successive frames join without a jump. A 20 ms frame of 440 Hz holds 8.8 cycles; restarting each
// frame at phase zero would click at every border.
std::vector<std::int16_t> tone(double hz, std::uint64_t first, std::size_t n) {
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = double(first + i) / engine::kMonitorSampleRate;
    // The peak is 0.3 * 32767, about 9830, so the rounded value fits 16 bits.
    out[i] = std::int16_t(std::lround(0.3 * 32767 * std::sin(2 * std::numbers::pi * hz * t)));
  }
  return out;
}

int monitor_demo(const std::vector<std::string>& args) {
  unsigned seconds = 0;
  // Empty, negative or too large text sets ec and ends in the usage line. 0 passes and sends no
  // frames.
  if (args.size() != 1 ||
      std::from_chars(args[0].data(), args[0].data() + args[0].size(), seconds).ec != std::errc()) {
    std::fprintf(stderr, "usage: corvane-dev monitor-demo SECONDS\n");
    return 2;
  }
  runtime::Clock& clock = runtime::system_clock();
  auto conn = db::db_open_memory(db::kSchemaVersion);
  if (!conn) return print_error_record(conn.error());
  auto state = app_state_new(std::move(conn).value(), DataDirs{},
                             secret_vault_with_store(std::make_shared<MemorySecretStore>()));
  if (!state) return print_error_record(state.error());
  runtime::Runtime rt;
  App app;
  app.state = std::move(state).value();
  app.runtime = &rt;
  // Port 0 lets the system choose, so the real port and any start failure are read back from the
  // status below.
  server::server_run(app, 0);
  const services::ServerStatus status = server_status_build(*app.state);
  if (!status.running) {
    std::fprintf(stderr, "corvane-dev monitor-demo: %s\n", status.error.value_or("").c_str());
    return 1;
  }
  auto monitor = app.state->engine.monitor;
  auto tap = monitor->monitor_register("demo");
  const auto token = monitor->monitor_listen_token("demo");
  std::printf("ws://127.0.0.1:%u%s?token=%s\n", unsigned(status.port), server::kMonitorPath, token->c_str());
  // Piped output is buffered, and a client needs the address before the 10 s wait ends.
  std::fflush(stdout);

  for (auto end = std::chrono::steady_clock::now() + 10s;
       !tap->hub().has_listeners() && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(20ms);
  }
  if (!tap->hub().has_listeners()) std::fprintf(stderr, "corvane-dev monitor-demo: nobody listens\n");

  constexpr std::size_t kFrame = engine::kMonitorSampleRate / 50;  // 20 ms
  auto next = std::chrono::steady_clock::now();
  // Widened before multiplying, so the frame count cannot wrap at 32 bits; 3 seconds give 150
  // frames.
  for (std::uint64_t k = 0; k < std::uint64_t(seconds) * 50; ++k) {
    const std::uint64_t first = k * kFrame;
    engine::monitor_agent_audio(*tap, tone(880, first, kFrame));
    engine::monitor_caller_frame(*tap, tone(440, first, kFrame), clock.now());
    // The deadline advances from the previous deadline, not from the current time, so time spent
    // making frames does not add up as drift. After a late frame the sleep returns at once until
    // the schedule is met again.
    next += 20ms;
    std::this_thread::sleep_until(next);
  }
  std::fprintf(stderr, "corvane-dev monitor-demo: %llu frames missed by slow listeners\n",
               static_cast<unsigned long long>(tap->hub().dropped()));
  // The order matters: end the call, release the tap, leave listeners 5 s to take in the ending,
  // and only then stop the server.
  engine::monitor_tap_end(*tap, CallStatus::hangup);
  tap.reset();
  std::this_thread::sleep_for(5s);
  server::server_stop(app);
  return 0;
}

const DevVerb reg{"monitor-demo", "a made-up monitored call on the local server, on a free port (SECONDS of two tones)", monitor_demo};

}  // namespace
}  // namespace corvane::dev
