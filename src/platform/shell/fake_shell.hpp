#pragma once
// An in-process shell back-end for tests: no window system, every request
// recorded in order ("show", "hide", "set_size 1280x689", ...), failures
// and monitor geometry set by the test, commands and events kept for
// inspection. The thread that creates it is the window thread until run()
// is called elsewhere; jobs posted from other threads wait in a queue that
// run_pending() or run() drains in posting order.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/shell_host.hpp"

namespace corvane::shell {

class FakeShell final : public ShellHost {
 public:
  struct Event {
    std::string name;
    std::string payload_json;
  };

  FakeShell();

  // --- what the test sets ------------------------------------------------
  bool window = true;  // a main window exists
  std::optional<MonitorArea> current_monitor;
  std::optional<MonitorArea> primary;
  PhysicalSize outer{1296, 839};
  PhysicalSize inner{1280, 800};
  // Requests that fail, by their recorded name ("hide", "set_size",
  // "current_monitor", "tray_create", "post", ...).
  std::set<std::string> failing;

  // --- what the test reads ---------------------------------------------
  std::vector<std::string> calls() const;
  std::vector<Event> events() const;
  bool visible() const;
  bool tray() const;
  TrayMenu tray_menu() const;
  std::optional<int> exit_status() const;
  // Runs the queued jobs on the calling thread; returns how many ran.
  int run_pending();
  // Hands a command to the installed handler, as the interface would.
  void send_command(CommandCall call);
  // Delivers a window event to the installed handler; true: cancelled.
  bool send_window_event(WindowEvent event);
  void click_tray_item(std::string_view id);
  void click_tray_icon(TrayEvent event);

  // --- ShellHost ---------------------------------------------------------
  bool on_window_thread() const override;
  Status post_to_window(std::function<void()> job) override;
  bool has_main_window() const override;
  Status window_show() override;
  Status window_hide() override;
  Status window_unminimize() override;
  Status window_set_focus() override;
  Result<std::optional<MonitorArea>> window_current_monitor() override;
  Result<std::optional<MonitorArea>> primary_monitor() override;
  Result<PhysicalSize> window_outer_size() override;
  Result<PhysicalSize> window_inner_size() override;
  Status window_set_min_size(PhysicalSize size) override;
  Status window_set_size(PhysicalSize size) override;
  Status window_set_position(std::int32_t x, std::int32_t y) override;
  void set_window_event_handler(std::function<bool(WindowEvent)> handler) override;
  bool tray_exists() const override;
  Status tray_create(const TrayMenu& menu, std::string_view tooltip) override;
  Status tray_remove() override;
  Status tray_set_menu(const TrayMenu& menu) override;
  void set_tray_handlers(std::function<void(std::string_view)> on_menu,
                         std::function<void(TrayEvent)> on_icon) override;
  void set_command_handler(CommandHandler handler) override;
  Status emit_event(std::string_view name, std::string_view payload_json) override;
  Status open_url(std::string_view url) override;
  Status reveal_path(std::string_view path) override;
  Result<std::vector<std::string>> file_dialog(const FileDialogRequest& request) override;
  void exit(int status) override;
  int run() override;

 private:
  // Records the request; its failure when the test asked for one.
  Status note(std::string call, std::string_view name);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::thread::id window_thread_;
  std::vector<std::string> calls_;
  std::vector<Event> events_;
  std::deque<std::function<void()>> jobs_;
  bool visible_ = true;
  bool tray_ = false;
  TrayMenu menu_;
  std::optional<int> exit_;
  std::function<bool(WindowEvent)> window_handler_;
  std::function<void(std::string_view)> tray_menu_handler_;
  std::function<void(TrayEvent)> tray_icon_handler_;
  CommandHandler command_handler_;
};

}  // namespace corvane::shell
