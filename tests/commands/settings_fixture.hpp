/*
 * Builds an application whose autostart and notification services keep their state in memory, so
 * that a test can compare what they were told with what the settings say. The shell is left alone:
 * a test that needs a tray points app.shell at its own TrayShell, which has to outlive that use.
 * Setting a refuse flag makes the matching call fail, which lets a test see what is left behind.
 */
#pragma once
// An application on an in-memory database with fake desktop services.
#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <mutex>

#include "db/migrations.hpp"
#include "events/recording_shell.hpp"
#include "db/open.hpp"
#include "app/app_state.hpp"
#include "app/app_state_handle.hpp"
#include "platform/autostart.hpp"
#include "platform/notifications.hpp"
#include "secrets/vault.hpp"
#include "platform/secret_store_memory.hpp"

namespace corvane::testing {

struct FakeAutostart : AutostartService {
  std::mutex mu;
  bool on = false;
  bool refuse = false;
  bool refuse_query = false;
  int sets = 0;
  Result<bool> is_enabled() override {
    std::lock_guard lock(mu);
    if (refuse_query) return app_error_new(codes::io, "no autostart folder");
    return on;
  }
  Status set_enabled(bool enabled) override {
    std::unique_lock lock(mu);
    // Counted before the refusal, so sets is the number of attempts, not of successes. A refused
    // attempt leaves on as it was.
    ++sets;
    if (refuse) return app_error_new(codes::io, "permission denied");
    // Let another change run between the question and the answer.
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
    on = enabled;
    return {};
  }
};

// A window thread that runs every job at once and keeps the tray's state.
class TrayShell : public RecordingShell {
 public:
  bool refuse_posts = false;
  // The job runs on the caller's thread before this returns, one thread at a time. The mutex is
  // recursive so that a job may post another job. A refused post never runs its job, so the tray
  // keeps its state.
  Status post_to_window(std::function<void()> job) override {
    if (refuse_posts) return app_error_new(codes::internal, "event loop closed");
    std::lock_guard lock(tray_mu_);
    job();
    return {};
  }
  bool tray_exists() const override { return tray_; }
  Status tray_create(const shell::TrayMenu& m, std::string_view) override {
    tray_ = true;
    menu = m;
    return {};
  }
  Status tray_remove() override {
    tray_ = false;
    return {};
  }
  Status tray_set_menu(const shell::TrayMenu& m) override {
    menu = m;
    return {};
  }
  shell::TrayMenu menu;

 private:
  std::recursive_mutex tray_mu_;
  // Atomic because tray_exists reads it without taking the mutex.
  std::atomic<bool> tray_{false};
};

struct FakeNotifications : NotificationService {
  std::vector<std::pair<std::string, std::string>> shown;
  Status show(std::string_view title, std::string_view body) override {
    shown.emplace_back(std::string(title), std::string(body));
    return {};
  }
};

inline App make_app_on_memory_db() {
  auto conn = db::db_open_memory(db::kSchemaVersion);
  EXPECT_TRUE(conn.ok());
  auto vault = secret_vault_with_store(std::make_shared<MemorySecretStore>());
  auto state = app_state_new(std::move(conn).value(), data_dirs_prepare("/nonexistent"), vault);
  EXPECT_TRUE(state.ok());
  App app;
  app.state = std::move(state).value();
  app.autostart = std::make_shared<FakeAutostart>();
  app.notifications = std::make_shared<FakeNotifications>();
  return app;
}

}  // namespace corvane::testing
