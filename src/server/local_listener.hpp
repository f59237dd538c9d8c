#pragma once
// A small loopback listener (127.0.0.1 only) that serves the monitor socket
// (GET /local/monitor) and answers 404 to everything else. It runs on a
// thread of its own and keeps its own status in the application state
// (`AppState::local_listener`); the local server's status is not touched.
#include <cstdint>
#include <memory>

#include "lib/result.hpp"

namespace corvane {
struct AppState;
namespace engine {
class CallMonitor;
}
}  // namespace corvane

namespace corvane::server {

class LocalListener {
 public:
  // Listens on 127.0.0.1:`port` (0: any free port).
  static Result<std::unique_ptr<LocalListener>> start(std::uint16_t port, std::shared_ptr<engine::CallMonitor> monitor);
  ~LocalListener();
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;

  std::uint16_t port() const;
  // Stops accepting, ends every connection and joins the thread; idempotent.
  void stop();

 private:
  struct Impl;
  explicit LocalListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Starts the listener for the application at `port` and records the
// outcome (running and port, or the error text) in its status. Nothing
// happens when it already runs.
Status local_listener_run(AppState& state, std::uint16_t port);
// Stops the application's listener, if it runs.
void local_listener_stop(AppState& state);

}  // namespace corvane::server
