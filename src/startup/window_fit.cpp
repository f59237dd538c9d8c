/*
 * Turns the monitor's work area and the window's present sizes into a smaller placement, then
 * applies it through the shell. The arithmetic sits in a function that makes no shell calls: it
 * scales the logical limits once and treats width and height separately with the same helpers. The
 * shell-facing function gathers its inputs first and leaves the window as it is when there is no
 * monitor or nothing to shrink.
 */
#include "startup/window_fit.hpp"

#include <algorithm>
#include <cmath>

#include "base/log.hpp"

namespace corvane::startup {

namespace {

// A logical length in physical pixels: rounded half away from zero, kept in
// the unsigned 32-bit range.
std::uint32_t physical(double logical, double scale) {
  // 800 at scale 1.25 gives 1000. The bounds are tested before the cast, because converting a
  // double outside the target's range is undefined in C++.
  double v = std::round(logical * scale);
  if (!(v > 0)) return 0;  // negative or NaN
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

std::uint32_t minus_floor0(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

// One axis: the new length and the new minimum.
std::pair<std::uint32_t, std::uint32_t> fit_axis(std::uint32_t floor_len, std::uint32_t min_len,
                                                 std::uint32_t inner, std::uint32_t available) {
  // With floor 1200, minimum 1536, inner 1920 and available 1400, len is max(1200, 1400) = 1400,
  // and the minimum drops to 1400 so that it can't exceed the length.
  std::uint32_t len = std::max(std::min(floor_len, min_len), std::min(inner, available));
  return {len, std::min(min_len, len)};
}

std::int32_t centred(std::int32_t origin, std::uint32_t area, std::uint32_t taken) {
  // A window larger than the area gives 0, which leaves it at the area's origin. An odd remainder
  // rounds down: 519 spare pixels put 259 in front.
  std::uint64_t half = (area > taken ? area - taken : 0) / 2;
  return static_cast<std::int32_t>(static_cast<std::int64_t>(origin) + static_cast<std::int64_t>(half));
}

}  // namespace

std::optional<WindowPlacement> window_fit_compute(const WindowFitInput& in) {
  const std::uint32_t frame_w = minus_floor0(in.outer.width, in.inner.width);
  const std::uint32_t frame_h = minus_floor0(in.outer.height, in.inner.height);
  const std::uint32_t avail_w = minus_floor0(in.area.width, frame_w);
  const std::uint32_t avail_h = minus_floor0(in.area.height, frame_h);
  if (in.inner.width <= avail_w && in.inner.height <= avail_h) return std::nullopt;

  const double s = in.area.scale;
  auto [w, min_w] = fit_axis(physical(800, s), physical(in.min_width, s), in.inner.width, avail_w);
  auto [h, min_h] = fit_axis(physical(520, s), physical(in.min_height, s), in.inner.height, avail_h);
  WindowPlacement p;
  p.min_size = {min_w, min_h};
  p.size = {w, h};
  // Sums in 64 bits: a huge window plus its frame must not wrap.
  auto taken = [](std::uint32_t a, std::uint32_t b) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(a) + b, 4294967295u));
  };
  p.x = centred(in.area.x, in.area.width, taken(w, frame_w));
  p.y = centred(in.area.y, in.area.height, taken(h, frame_h));
  return p;
}

Status main_window_fit(shell::ShellHost& shell, const std::optional<MainWindowConfig>& config) {
  CV_TRY(current, shell.window_current_monitor());
  CV_TRY(primary, shell.primary_monitor());
  std::optional<shell::MonitorArea> monitor = current ? current : primary;
  if (!monitor) return {};

  WindowFitInput in;
  in.area = *monitor;
  if (config) {
    in.min_width = config->min_width;
    in.min_height = config->min_height;
  }
  CV_TRY(outer, shell.window_outer_size());
  CV_TRY(inner, shell.window_inner_size());
  in.outer = outer;
  in.inner = inner;
  auto placement = window_fit_compute(in);
  if (!placement) return {};

  // The old minimum could hold back a smaller size, so it is lowered first. A failure further down
  // leaves the earlier steps applied.
  CV_CHECK(shell.window_set_min_size(placement->min_size));
  CV_CHECK(shell.window_set_size(placement->size));
  CV_CHECK(shell.window_set_position(placement->x, placement->y));
  log::info("", "fereastra principală potrivită la zona de lucru ({}×{} px fizici, scalare {})",
            placement->size.width, placement->size.height, monitor->scale);
  return {};
}

}  // namespace corvane::startup
