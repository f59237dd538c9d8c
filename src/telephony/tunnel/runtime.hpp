#pragma once
// The public tunnel's shared record: its observable state, the token that
// says which tunnel task owns it, launching and killing, and the host
// through which the tunnel reaches the rest of the application. One per
// process, kept in the application state.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app_state_handle.hpp"
#include "models/services/service_status.hpp"
#include "providers/http/client.hpp"
#include "runtime/watch_counter.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::telephony {

using services::TunnelPhase;
using services::TunnelState;

inline constexpr std::string_view kTunnelModule = "telephony/tunnel";

bool tunnel_state_equal(const TunnelState& a, const TunnelState& b);

struct TunnelRuntime;

// What the tunnel needs of the application. Built per use (tunnel_host_new
// in the program); tests build their own.
struct TunnelHost {
  std::function<void(const TunnelState&)> status_changed;
  // Stores or clears the tunnel address and re-points the numbers.
  std::function<boost::asio::awaitable<void>(std::optional<std::string>)> public_url_changed;
  std::function<std::uint16_t()> server_port;
  std::function<HttpClient()> http_client;
  std::function<std::filesystem::path()> bin_dir;
  // The release API base (CORVANE_PROVIDER_BASES `github`, else GitHub's).
  std::function<std::string()> release_base;
  // The verified program's SHA-256 (64 lower-case hex digits) as stored.
  std::function<std::optional<std::string>()> program_hash_get;
  std::function<void(const std::string&)> program_hash_set;
  // Where the task runs; its clock times every wait of the task.
  runtime::Runtime* rt = nullptr;
  // The task tunnel_launch spawns; none: tunnel_task. Tests of the runtime
  // record alone put a stand-in here.
  std::function<boost::asio::awaitable<void>(std::shared_ptr<TunnelRuntime>, TunnelHost, std::uint64_t)> task;
};

struct TunnelRuntime {
  std::mutex mu;
  TunnelState state;            // guarded by mu
  std::uint64_t started_at = 0;  // guarded by mu; 0: no task owns it, else the owner's token
  // Raised by tunnel_kill and by a change of the local server port.
  runtime::WatchCounter kill_signal;
  // From the program's spawn until its run is torn down.
  std::atomic<bool> child_running{false};
  // The running program's process (and group) id, 0 without one.
  std::atomic<int> child_pid{0};
};

// The process's runtime (made on first use).
std::shared_ptr<TunnelRuntime> tunnel_runtime_of(AppState& state);

// Starts a tunnel task unless one owns the runtime (then the current state).
TunnelState tunnel_launch(const std::shared_ptr<TunnelRuntime>& rt, const TunnelHost& host);
// Frees the runtime and signals the task; always the stopped state.
TunnelState tunnel_kill(const std::shared_ptr<TunnelRuntime>& rt, const TunnelHost& host);
// The state with its error worded in the current interface language.
TunnelState tunnel_snapshot(TunnelRuntime& rt);
bool tunnel_is_running(TunnelRuntime& rt);
bool tunnel_is_current(TunnelRuntime& rt, std::uint64_t token);
// The owning task's only way to publish a state: ignored for a stale token
// and when nothing changed.
void tunnel_set_state(TunnelRuntime& rt, std::uint64_t token, const TunnelHost& host, TunnelState next);
// The task's last act when it gives up: `error` with the text, the address
// cleared, the runtime freed. A phrase is kept beside its words.
boost::asio::awaitable<void> tunnel_fail(TunnelRuntime& rt, std::uint64_t token, const TunnelHost& host,
                                         std::string text);
boost::asio::awaitable<void> tunnel_fail(TunnelRuntime& rt, std::uint64_t token, const TunnelHost& host,
                                         i18n::Phrase words);

// The task body, spawned by tunnel_launch (tunnel/task.cpp).
boost::asio::awaitable<void> tunnel_task(std::shared_ptr<TunnelRuntime> rt, TunnelHost host, std::uint64_t token);

// The application's host: events, the public address, the settings, the
// shared HTTP client, the data folder's `bin`, the stored program hash and
// the application's runtime.
TunnelHost tunnel_host_new(const App& app);

}  // namespace corvane::telephony
