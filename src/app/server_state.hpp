#pragma once
// The local HTTP server's state as the rest of the application sees it: the
// outcome of the last start attempt and the stop signal of the running
// instance, behind one lock. The server itself (src/server) writes it;
// everything that hands out a socket address or reports availability reads
// it through server_status_build.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "i18n/text.hpp"
#include "models/services/service_status.hpp"

namespace corvane {

struct AppState;

// A one-shot stop signal held for a running server instance. Firing it, or
// dropping it unfired, stops the instance exactly once.
class ServerStopHandle {
 public:
  explicit ServerStopHandle(std::function<void()> stop) : stop_(std::move(stop)) {}
  ~ServerStopHandle() { fire(); }
  ServerStopHandle(const ServerStopHandle&) = delete;
  ServerStopHandle& operator=(const ServerStopHandle&) = delete;
  void fire() {
    if (auto stop = std::exchange(stop_, nullptr)) stop();
  }

 private:
  std::function<void()> stop_;
};

struct ServerState {
  // Held only to copy or replace the two fields, never across a bind, a
  // wait or an emit.
  std::mutex mu;
  // Absent until the process's first start attempt has finished.
  std::optional<services::ServerStatus> status;
  // Absent when no instance runs (never started, failed, or stopped).
  std::unique_ptr<ServerStopHandle> stop_handle;
};

// "http://127.0.0.1:{port}".
std::string server_local_url(std::uint16_t port);

// The stored status with its error worded in the current interface
// language, or the still-starting status (the port of the settings, the
// text in the current language) when none is.
services::ServerStatus server_status_build(AppState& state);

extern const i18n::Text kServerStillStarting;

}  // namespace corvane
