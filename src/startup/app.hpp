#pragma once
// The spine of the process: `app_run` parses the command line, takes the
// single-instance lock, builds the packaged context on a thread with an
// 8 MiB stack, configures the log facility, picks the shell back-end
// (desktop window when a display is present, browser mode otherwise or with
// --headless), runs the set-up step and enters the event loop. A fatal
// start-up failure ends the process with exit status 101.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state_handle.hpp"
#include "base/result.hpp"
#include "platform/shell/shell_host.hpp"
#include "platform/shell/ui_assets.hpp"
#include "startup/startup_hooks.hpp"
#include "startup/window_fit.hpp"

namespace corvane::startup {

inline constexpr int kFatalExitStatus = 101;
inline constexpr std::string_view kAutostartArg = "--autostart";

struct LaunchOptions {
  std::vector<std::string> args;  // the whole command line, program first
  bool version = false;           // --version: print it and end
  bool help = false;
  bool headless = false;          // --headless: browser mode even with a display
  std::uint16_t ui_port = 0;      // --ui-port N (browser mode; 0: any free port)
};

// Reads the command line. Unknown arguments are kept (the system may pass
// its own) and ignored; a bad --ui-port value is an error.
Result<LaunchOptions> launch_options_parse(const std::vector<std::string>& args);

// Launched by the autostart entry: some argument, the program path
// included, is exactly "--autostart".
bool launched_by_autostart(const std::vector<std::string>& args);
// The window starts hidden only for an autostart launch that keeps to the
// tray and doesn't follow an update restart.
bool start_hidden(bool by_autostart, bool keep_in_tray, bool restarted_by_update);

// The close rule of the main window with the current settings: true when
// the close was cancelled (the window hides into the tray).
bool on_window_event(const App& app, shell::WindowEvent event);

// What the set-up step is given besides the application.
struct SetupInput {
  std::optional<std::filesystem::path> data_folder;  // none: can't be resolved
  std::vector<std::string> args;
  std::optional<MainWindowConfig> window = kMainWindow;
  // False for a shell whose window is a browser page: nothing to fit or
  // measure (it can still be hidden and shown).
  bool window_geometry = true;
};

// The set-up step: data folder, database, vault, state, language, tray,
// autostart, background work, window fit and the start-up tasks. Fills
// app.state. Returns the first fatal failure; nothing done before it is
// undone.
Status app_setup(App& app, const SetupInput& input, const StartupHooks& hooks);

// The desktop back-end as the program entry supplies it (it lives in a
// library of its own so that only the program loads the window toolkit).
struct DesktopBackend {
  std::function<bool()> display_available;
  std::function<Result<std::unique_ptr<shell::ShellHost>>(const MainWindowConfig& window,
                                                          std::span<const shell::UiAsset> assets,
                                                          const std::filesystem::path& recordings,
                                                          std::string_view icon_png)>
      make;
};

// The whole program; ends the process with its exit status.
[[noreturn]] void app_run(int argc, char** argv, const DesktopBackend& desktop);

}  // namespace corvane::startup
