/*
 * Stands in for the desktop shell inside the test process: each accepted event is copied as a name
 * and payload pair into a list under a mutex, and the test reads a snapshot of that list. Setting
 * the refuse flag turns the next emits into errors that leave the list untouched. The window, tray
 * and dialog calls do nothing and report success or a fixed answer.
 */
#pragma once
// A shell that records the events it is asked to push to the windows and can
// be told to refuse them.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/shell_host.hpp"

namespace corvane::testing {

class RecordingShell : public shell::ShellHost {
 public:
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Read by emit_event before it takes the lock; a test sets it ahead of the emit it is meant to
  // affect.
  bool refuse = false;

  bool on_window_thread() const override { return true; }
  Status post_to_window(std::function<void()> job) override {
    // Runs the job inline, in keeping with on_window_thread returning true, so its effects are
    // there when the call returns.
    job();
    return {};
  }
  bool has_main_window() const override { return true; }
  Status window_show() override { return {}; }
  Status window_hide() override { return {}; }
  Status window_unminimize() override { return {}; }
  Status window_set_focus() override { return {}; }
  void set_window_event_handler(std::function<bool(shell::WindowEvent)>) override {}
  bool tray_exists() const override { return false; }
  Status tray_create(const shell::TrayMenu&, std::string_view) override { return {}; }
  Status tray_remove() override { return {}; }
  Status tray_set_menu(const shell::TrayMenu&) override { return {}; }
  void set_tray_handlers(std::function<void(std::string_view)>, std::function<void(shell::TrayEvent)>) override {}
  void set_command_handler(shell::CommandHandler) override {}
  Status emit_event(std::string_view name, std::string_view payload) override {
    if (refuse) return app_error_new(codes::internal, "the window is gone");
    std::lock_guard lock(mu_);
    // Makes owned strings, because the views are only sure to be valid during the call.
    events_.emplace_back(std::string(name), std::string(payload));
    return {};
  }
  Status open_url(std::string_view) override { return {}; }
  Status reveal_path(std::string_view) override { return {}; }
  Result<std::vector<std::string>> file_dialog(const shell::FileDialogRequest&) override {
    return std::vector<std::string>{};
  }
  void exit(int) override {}
  int run() override { return 0; }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace corvane::testing
