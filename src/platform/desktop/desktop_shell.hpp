#pragma once
// The desktop back-end of the shell host: one GTK window "main" holding a
// WebKitGTK view of the interface, a StatusNotifierItem tray, the native
// file chooser, and the opener. No toolkit header leaks from here.
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "base/result.hpp"
#include "platform/shell/shell_host.hpp"
#include "platform/shell/ui_assets.hpp"

namespace corvane::desktop {

// The packaged window record and what the window serves.
struct DesktopShellOptions {
  std::string title = "Corvane";
  int width = 1280;  // initial inner size, logical pixels
  int height = 800;
  int min_width = 1024;
  int min_height = 680;
  bool visible = true;  // shown as soon as the event loop runs
  // The interface's files (the built-in table unless a caller gives one).
  std::span<const shell::UiAsset> assets = shell::ui_assets();
  // The window icon as a PNG image (empty: none).
  std::string_view icon_png;
  // The only folder whose files the local-file scheme hands out.
  std::filesystem::path recordings_dir;
};

// The page address the window opens.
inline constexpr std::string_view kDesktopStartUrl = "corvane://app/index.html";

// True when a display can be opened (X11 or Wayland); the program then
// prefers the desktop back-end.
bool desktop_display_available();

// Initialises the toolkit on the calling thread, which becomes the window
// thread, and creates the main window. Fails without a display.
Result<std::unique_ptr<shell::ShellHost>> make_desktop_shell(DesktopShellOptions options);

}  // namespace corvane::desktop
