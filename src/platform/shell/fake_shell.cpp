/*
 * Stands in for a window shell without showing anything: it records calls, keeps window and tray
 * state in memory, and plays user actions into the registered handlers. Most operations go through
 * `note`, which logs the call and fails it if its name is in `failing`, before any state changes.
 * Work posted from other threads waits in a queue drained by `run` or `run_pending`. `mu_` guards
 * the log, queue and handlers, and is released before a handler or job runs.
 */
#include "platform/shell/fake_shell.hpp"

#include <fmt/format.h>

namespace corvane::shell {

// Until `run` is called, the constructing thread counts as the window thread.
FakeShell::FakeShell() : window_thread_(std::this_thread::get_id()) {}

// `call` is the full logged text and `name` the key looked up in `failing`: "set_size 800x600" is
// logged, "set_size" is matched. The call is logged even when it then fails. This takes `mu_`
// itself, so callers lock only after it returns.
Status FakeShell::note(std::string call, std::string_view name) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
  if (failing.count(std::string(name))) return app_error_new(codes::internal, fmt::format("{} failed", name));
  return {};
}

std::vector<std::string> FakeShell::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}
std::vector<FakeShell::Event> FakeShell::events() const {
  std::lock_guard lock(mu_);
  return events_;
}
bool FakeShell::visible() const {
  std::lock_guard lock(mu_);
  return visible_;
}
bool FakeShell::tray() const {
  std::lock_guard lock(mu_);
  return tray_;
}
TrayMenu FakeShell::tray_menu() const {
  std::lock_guard lock(mu_);
  return menu_;
}
std::optional<int> FakeShell::exit_status() const {
  std::lock_guard lock(mu_);
  return exit_;
}

// Runs queued jobs on the calling thread until the queue is empty and returns how many ran. Jobs
// queued meanwhile are included, and an exit status does not stop it.
int FakeShell::run_pending() {
  int ran = 0;
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mu_);
      if (jobs_.empty()) return ran;
      // Taken off the queue under the lock but run outside it, so a job can call back into the
      // shell.
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
    ++ran;
  }
}

void FakeShell::send_command(CommandCall call) {
  CommandHandler handler;
  {
    std::lock_guard lock(mu_);
    // Copied so the call happens without the lock; the handler may then use the shell or replace
    // itself.
    handler = command_handler_;
  }
  if (handler) {
    handler(std::move(call));
  } else if (call.reply) {
    // Without a handler the caller still gets an answer, as an error.
    call.reply(app_error_new(codes::internal, "no command handler"));
  }
}

bool FakeShell::send_window_event(WindowEvent event) {
  std::function<bool(WindowEvent)> handler;
  {
    std::lock_guard lock(mu_);
    handler = window_handler_;
  }
  // With no handler set, nothing is cancelled, so a close request ends the shell.
  bool cancelled = handler && handler(event);
  // A close that nobody cancelled ends the only window, and the application.
  if (event == WindowEvent::close_requested && !cancelled) exit(0);
  return cancelled;
}

void FakeShell::click_tray_item(std::string_view id) {
  std::function<void(std::string_view)> handler;
  {
    std::lock_guard lock(mu_);
    handler = tray_menu_handler_;
  }
  if (handler) handler(id);
}

void FakeShell::click_tray_icon(TrayEvent event) {
  std::function<void(TrayEvent)> handler;
  {
    std::lock_guard lock(mu_);
    handler = tray_icon_handler_;
  }
  if (handler) handler(event);
}

bool FakeShell::on_window_thread() const {
  std::lock_guard lock(mu_);
  return std::this_thread::get_id() == window_thread_;
}

// On the window thread the job runs at once, before this returns and ahead of anything queued,
// even after exit. From other threads it is queued for `run` or `run_pending`.
Status FakeShell::post_to_window(std::function<void()> job) {
  if (failing.count("post")) return app_error_new(codes::internal, "post failed");
  if (on_window_thread()) {
    job();
    return {};
  }
  std::lock_guard lock(mu_);
  // `run` may already have returned, so a job accepted now could wait forever. Refusing it also
  // keeps the queue from growing once an exit status is set.
  if (exit_) return app_error_new(codes::internal, "the shell has ended");
  jobs_.push_back(std::move(job));
  cv_.notify_all();
  return {};
}

bool FakeShell::has_main_window() const { return window; }

Status FakeShell::window_show() {
  CV_CHECK(note("show", "show"));
  std::lock_guard lock(mu_);
  visible_ = true;
  return {};
}
Status FakeShell::window_hide() {
  CV_CHECK(note("hide", "hide"));
  std::lock_guard lock(mu_);
  visible_ = false;
  return {};
}
Status FakeShell::window_unminimize() { return note("unminimize", "unminimize"); }
Status FakeShell::window_set_focus() { return note("focus", "focus"); }

Result<std::optional<MonitorArea>> FakeShell::window_current_monitor() {
  CV_CHECK(note("current_monitor", "current_monitor"));
  return current_monitor;
}
Result<std::optional<MonitorArea>> FakeShell::primary_monitor() {
  CV_CHECK(note("primary_monitor", "primary_monitor"));
  return primary;
}
Result<PhysicalSize> FakeShell::window_outer_size() {
  CV_CHECK(note("outer_size", "outer_size"));
  return outer;
}
Result<PhysicalSize> FakeShell::window_inner_size() {
  CV_CHECK(note("inner_size", "inner_size"));
  return inner;
}
Status FakeShell::window_set_min_size(PhysicalSize size) {
  return note(fmt::format("set_min_size {}x{}", size.width, size.height), "set_min_size");
}
// With outer 820x640 and inner 800x600, asking for 1000x700 gives outer 1020x740.
Status FakeShell::window_set_size(PhysicalSize size) {
  CV_CHECK(note(fmt::format("set_size {}x{}", size.width, size.height), "set_size"));
  std::lock_guard lock(mu_);
  // The frame stays what it was.
  outer = {outer.width - inner.width + size.width, outer.height - inner.height + size.height};
  // Must follow the outer size, which is computed from the old inner size.
  inner = size;
  return {};
}
Status FakeShell::window_set_position(std::int32_t x, std::int32_t y) {
  return note(fmt::format("set_position {},{}", x, y), "set_position");
}

void FakeShell::set_window_event_handler(std::function<bool(WindowEvent)> handler) {
  std::lock_guard lock(mu_);
  window_handler_ = std::move(handler);
}

bool FakeShell::tray_exists() const { return tray(); }
Status FakeShell::tray_create(const TrayMenu& menu, std::string_view tooltip) {
  CV_CHECK(note(fmt::format("tray_create {}", tooltip), "tray_create"));
  std::lock_guard lock(mu_);
  tray_ = true;
  menu_ = menu;
  return {};
}
// The last menu is kept, so `tray_menu` still returns it after removal.
Status FakeShell::tray_remove() {
  CV_CHECK(note("tray_remove", "tray_remove"));
  std::lock_guard lock(mu_);
  tray_ = false;
  return {};
}
Status FakeShell::tray_set_menu(const TrayMenu& menu) {
  CV_CHECK(note("tray_set_menu", "tray_set_menu"));
  std::lock_guard lock(mu_);
  menu_ = menu;
  return {};
}
void FakeShell::set_tray_handlers(std::function<void(std::string_view)> on_menu,
                                  std::function<void(TrayEvent)> on_icon) {
  std::lock_guard lock(mu_);
  tray_menu_handler_ = std::move(on_menu);
  tray_icon_handler_ = std::move(on_icon);
}

void FakeShell::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(mu_);
  command_handler_ = std::move(handler);
}

// A failed emit appears in `calls` but not in `events`; the payload is kept only in `events`.
Status FakeShell::emit_event(std::string_view name, std::string_view payload_json) {
  CV_CHECK(note(fmt::format("emit {}", name), "emit"));
  std::lock_guard lock(mu_);
  events_.push_back({std::string(name), std::string(payload_json)});
  return {};
}

Status FakeShell::open_url(std::string_view url) { return note(fmt::format("open_url {}", url), "open_url"); }
Status FakeShell::reveal_path(std::string_view path) {
  return note(fmt::format("reveal_path {}", path), "reveal_path");
}
// Succeeds with an empty list, whatever the request asks for.
Result<std::vector<std::string>> FakeShell::file_dialog(const FileDialogRequest& request) {
  CV_CHECK(note(fmt::format("file_dialog {}", request.title), "file_dialog"));
  return std::vector<std::string>{};
}

void FakeShell::exit(int status) {
  (void)note(fmt::format("exit {}", status), "exit");
  std::lock_guard lock(mu_);
  // The first status wins: exit(3) followed by exit(0) leaves 3, though both calls are logged.
  if (!exit_) exit_ = status;
  cv_.notify_all();
}

int FakeShell::run() {
  {
    std::lock_guard lock(mu_);
    // The thread that runs the loop becomes the window thread, so jobs it posts run directly
    // instead of being queued.
    window_thread_ = std::this_thread::get_id();
  }
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      // The condition is tested before sleeping, so an exit or a job that came before `run` is not
      // missed.
      cv_.wait(lock, [&] { return exit_ || !jobs_.empty(); });
      // An exit status alone does not end the loop: jobs queued before it still run first.
      if (jobs_.empty()) return *exit_;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace corvane::shell
