#pragma once
// Fitting the main window to the monitor's work area at start-up: a window
// whose inner size doesn't fit the work area (less the window frame) is
// shrunk, never below 800 by 520 logical pixels or the configured minimum,
// whichever is smaller, and centred.
#include <cstdint>
#include <optional>

#include "base/result.hpp"
#include "platform/shell/shell_host.hpp"

namespace corvane::startup {

// The packaged record of the main window, in logical pixels.
struct MainWindowConfig {
  std::uint32_t width = 1280;
  std::uint32_t height = 800;
  std::uint32_t min_width = 1024;
  std::uint32_t min_height = 680;
};
inline constexpr MainWindowConfig kMainWindow{};

struct WindowFitInput {
  shell::MonitorArea area;           // work area, physical pixels, with its scale
  std::uint32_t min_width = 0;       // configured minimum, logical pixels
  std::uint32_t min_height = 0;
  shell::PhysicalSize outer;
  shell::PhysicalSize inner;
};

struct WindowPlacement {
  shell::PhysicalSize min_size;
  shell::PhysicalSize size;
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const WindowPlacement& a, const WindowPlacement& b) {
    return a.min_size.width == b.min_size.width && a.min_size.height == b.min_size.height &&
           a.size.width == b.size.width && a.size.height == b.size.height && a.x == b.x && a.y == b.y;
  }
};

// The new minimum size, size and position; none when the inner size already
// fits the available area (work area less the frame).
std::optional<WindowPlacement> window_fit_compute(const WindowFitInput& in);

// Asks the window for its monitor (the current one, else the primary one;
// both are asked) and sizes, and applies window_fit_compute: minimum size,
// then size, then position. The first failing request is returned. With no
// monitor, or a window that fits, nothing changes. `config` none: no
// packaged window record (its minimum counts as 0).
Status main_window_fit(shell::ShellHost& shell, const std::optional<MainWindowConfig>& config);

}  // namespace corvane::startup
