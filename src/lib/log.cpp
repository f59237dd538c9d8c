// Minimal facility: standard error, level info. The capped log file, UTC
// times, per-target levels and the SIP debug switch are set up by log_setup.
#include "lib/log.hpp"

#include <cstdio>
#include <mutex>

namespace corvane::log {

bool enabled(Level level, std::string_view) { return level >= Level::info; }

void write(Level level, std::string_view module, std::string_view text) {
  static std::mutex mu;
  static constexpr const char* names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  std::lock_guard lock(mu);
  std::fprintf(stderr, "%s corvane_lib%s%.*s %.*s\n", names[static_cast<int>(level)],
               module.empty() ? "" : "::", int(module.size()), module.data(), int(text.size()), text.data());
}

}  // namespace corvane::log
