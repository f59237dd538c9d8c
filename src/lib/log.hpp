#pragma once
// The one log facility. Records carry the target `corvane_lib` or
// `corvane_lib::<module>` and are worded in Romanian.
//   log::info("db", "Migrarea {} a fost aplicată", name);
// Module "" means the bare `corvane_lib` target.
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace corvane::log {

enum class Level { trace = 0, debug = 1, info = 2, warn = 3, error = 4 };

// Writes one record (already formatted) to every output of the facility.
void write(Level level, std::string_view module, std::string_view text);
bool enabled(Level level, std::string_view module);

template <typename... Args>
void at(Level level, std::string_view module, fmt::format_string<Args...> f, Args&&... args) {
  if (!enabled(level, module)) return;
  write(level, module, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void trace(std::string_view m, fmt::format_string<Args...> f, Args&&... a) { at(Level::trace, m, f, std::forward<Args>(a)...); }
template <typename... Args>
void debug(std::string_view m, fmt::format_string<Args...> f, Args&&... a) { at(Level::debug, m, f, std::forward<Args>(a)...); }
template <typename... Args>
void info(std::string_view m, fmt::format_string<Args...> f, Args&&... a) { at(Level::info, m, f, std::forward<Args>(a)...); }
template <typename... Args>
void warn(std::string_view m, fmt::format_string<Args...> f, Args&&... a) { at(Level::warn, m, f, std::forward<Args>(a)...); }
template <typename... Args>
void error(std::string_view m, fmt::format_string<Args...> f, Args&&... a) { at(Level::error, m, f, std::forward<Args>(a)...); }

}  // namespace corvane::log
