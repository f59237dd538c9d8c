#pragma once
// The desktop shell as the core sees it: one main window, an optional tray
// icon, a command bridge (interface -> core) and an event bridge
// (core -> interface). Three back-ends speak the same protocol:
//   FakeShell   in-process, records every call (tests)
//   browser     loopback HTTP + WebSocket bridge (--headless, no display)
//   desktop     GTK3 + WebKitGTK window with a StatusNotifierItem tray
// Window and tray requests are made on the shell's window thread; code on
// other threads hands them over with post_to_window().
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace corvane::shell {

// One entry of the tray menu (a separator has an empty id).
struct TrayMenuItem {
  std::string id;     // "show", "quit"; empty for a separator
  std::string label;  // already in the interface language
  bool separator = false;
};
using TrayMenu = std::vector<TrayMenuItem>;

// What the interface sent: a named command with its JSON argument object
// (as text) and the way to answer it exactly once.
struct CommandCall {
  std::string name;
  std::string args_json;  // "{}" when the interface sent none
  // Answer with the command's JSON result text, or its AppError.
  std::function<void(Result<std::string>)> reply;
};
using CommandHandler = std::function<void(CommandCall)>;

// Window events the core reacts to.
enum class WindowEvent { close_requested };

// What the shell reports from the tray.
enum class TrayEvent { left_click_released, other };

// A file dialog request (open or save, optional filters).
struct FileDialogRequest {
  enum class Mode { open_file, open_files, open_folder, save_file } mode = Mode::open_file;
  std::string title;
  std::string default_path;
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;  // without dots
  };
  std::vector<Filter> filters;
};

// A monitor's work area (physical pixels) and its scale factor.
struct MonitorArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
};
// A size in physical pixels.
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class ShellHost {
 public:
  virtual ~ShellHost() = default;

  // --- threads -----------------------------------------------------------
  // True on the shell's window thread.
  virtual bool on_window_thread() const = 0;
  // Runs the job on the window thread: at once when already there, else
  // posted (jobs run in posting order). Fails when the shell is gone.
  virtual Status post_to_window(std::function<void()> job) = 0;

  // --- main window (labelled "main") -----------------------------------
  virtual bool has_main_window() const = 0;
  virtual Status window_show() = 0;
  virtual Status window_hide() = 0;
  virtual Status window_unminimize() = 0;
  virtual Status window_set_focus() = 0;
  // Geometry of the main window, in physical pixels, for fitting it to the
  // monitor at start-up. A back-end without real windows keeps these
  // defaults: no monitor, and every other request is refused.
  // The monitor the window is on / the primary monitor; none when unknown.
  virtual Result<std::optional<MonitorArea>> window_current_monitor() { return std::optional<MonitorArea>{}; }
  virtual Result<std::optional<MonitorArea>> primary_monitor() { return std::optional<MonitorArea>{}; }
  virtual Result<PhysicalSize> window_outer_size() { return no_geometry(); }
  virtual Result<PhysicalSize> window_inner_size() { return no_geometry(); }
  virtual Status window_set_min_size(PhysicalSize) { return no_geometry(); }
  virtual Status window_set_size(PhysicalSize) { return no_geometry(); }
  virtual Status window_set_position(std::int32_t x, std::int32_t y) { return no_geometry(); }
  // The native window theme: "light", "dark", or none to follow the
  // system. A back-end without a window of its own accepts and ignores it.
  virtual Status window_set_theme(std::optional<std::string> theme) { return {}; }
  // Starts moving the window with the pointer (a press on a drag region).
  virtual Status window_start_dragging() { return {}; }
  // Called for every window event; returning true cancels the default
  // handling (a close request that only hides the window).
  virtual void set_window_event_handler(std::function<bool(WindowEvent)> handler) = 0;

  // --- tray icon "corvane" ---------------------------------------------
  virtual bool tray_exists() const = 0;
  virtual Status tray_create(const TrayMenu& menu, std::string_view tooltip) = 0;
  virtual Status tray_remove() = 0;
  virtual Status tray_set_menu(const TrayMenu& menu) = 0;
  virtual void set_tray_handlers(std::function<void(std::string_view item_id)> on_menu,
                                 std::function<void(TrayEvent)> on_icon) = 0;

  // --- bridges -----------------------------------------------------------
  virtual void set_command_handler(CommandHandler handler) = 0;
  // Pushes the named event with its JSON payload (text) to the interface.
  virtual Status emit_event(std::string_view name, std::string_view payload_json) = 0;
  // The origin the interface page runs under, as a browser sends it in
  // `Origin`; empty for a shell without a page.
  virtual std::string page_origin() const { return {}; }

  // --- desktop services ---------------------------------------------------
  // Opens an external address (mailto:, tel:, http:, https: only).
  virtual Status open_url(std::string_view url) = 0;
  // Shows a file or folder in the file manager.
  virtual Status reveal_path(std::string_view path) = 0;
  // Empty result: the user cancelled.
  virtual Result<std::vector<std::string>> file_dialog(const FileDialogRequest& request) = 0;

  // --- life ------------------------------------------------------------
  // Ends the application with the exit status (the event loop returns it).
  virtual void exit(int status) = 0;
  // Runs the shell's event loop on the calling (main) thread until exit().
  virtual int run() = 0;

 private:
  static AppError no_geometry() { return app_error_new("internal", "this shell has no window geometry"); }
};

}  // namespace corvane::shell
