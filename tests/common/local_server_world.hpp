#pragma once
// The local server over an application state in memory, on a runtime of the
// test's own (two network threads, two call loops), with every
// `server:status` event it emits kept in order.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/migrations.hpp"
#include "db/open.hpp"
#include "app/app_state.hpp"
#include "app/events_hub.hpp"
#include "app/server_state.hpp"
#include "platform/secret_store_memory.hpp"
#include "runtime/runtime.hpp"
#include "secrets/vault.hpp"
#include "server/local_server.hpp"

namespace corvane::testing {

class LocalServerWorld {
 public:
  // `clock`: the runtime's clock (the system clock when none); it must
  // outlive the world.
  explicit LocalServerWorld(runtime::Clock* clock = nullptr) : rt(runtime::RuntimeOptions{2, 2, clock, 1, 2}) {
    auto conn = db::db_open_memory(db::kSchemaVersion);
    if (!conn) std::abort();
    auto made = app_state_new(std::move(conn).value(), DataDirs{},
                              secret_vault_with_store(std::make_shared<MemorySecretStore>()));
    if (!made) std::abort();
    state = std::move(made).value();
    app.state = state;
    app.runtime = &rt;
    app.events->listen("server:status", [this](std::string_view, const std::string& payload) {
      std::lock_guard lock(mu_);
      events_.push_back(payload);
      cv_.notify_all();
    });
  }
  ~LocalServerWorld() {
    server::server_stop(app);
    rt.shutdown();
  }

  // Starts the server and returns the port it holds (0 when it failed).
  std::uint16_t start(std::uint16_t port = 0) {
    server::server_run(app, port);
    const auto status = server_status_build(*state);
    return status.running ? status.port : 0;
  }
  services::ServerStatus status() { return server_status_build(*state); }

  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Waits (real time, bounded) for the n-th `server:status` event.
  bool wait_events(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return events_.size() >= n; });
  }

  runtime::Runtime rt;
  std::shared_ptr<AppState> state;
  App app;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

}  // namespace corvane::testing
