#pragma once
// The one log facility. Records carry the target `corvane_lib` or
// `corvane_lib::<module>` and are worded in Romanian.
//   log::info("db", "Migrarea {} a fost aplicată", name);
// Modules are named as their source paths ("db", "engine/session"); the
// target writes the path with "::" ("corvane_lib::engine::session").
// Module "" means the bare `corvane_lib` target.
//
// Until init() runs, records at info and above go to standard error (tools
// and tests keep standard output for their own results).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace corvane::log {

enum class Level { trace = 0, debug = 1, info = 2, warn = 3, error = 4 };

// Modules whose level the standard configuration sets on its own.
inline constexpr std::string_view kSipStackModule = "telephony/sip/stack";
inline constexpr std::string_view kWindowModule = "platform/window";
inline constexpr std::string_view kWebViewModule = "platform/webview";

inline constexpr std::uintmax_t kLogFileCap = 40000;
inline constexpr std::string_view kLogFileName = "Corvane.log";

struct LogConfig {
  Level default_level = Level::info;
  // A level for a module and everything below it ("telephony/sip" covers
  // "telephony/sip/ua"); the longest matching module wins.
  std::vector<std::pair<std::string, Level>> module_levels;
  bool to_stdout = true;
  // The log file, or empty for none. Its folder is created when missing.
  // When a record would take the file past `file_cap` bytes, the file is
  // started afresh (earlier content discarded) and the record written.
  std::filesystem::path file;
  std::uintmax_t file_cap = kLogFileCap;
};

// Installs a configuration; records written afterwards follow it. May be
// called again (tests); a log file that cannot be opened is reported on
// standard error and left out.
void init(const LogConfig& config);

// The program's configuration: info by default, the window toolkit and the
// web view at warn, the SIP stack at debug when `sip_debug` else warn;
// standard output and `<data folder>/logs/Corvane.log` (no file when the
// data folder is unknown).
LogConfig standard_config(const std::optional<std::filesystem::path>& data_folder, bool sip_debug);

// The SIP debug switch: on when CORVANE_SIP_DEBUG is present with any value
// (`env_value` non-null, empty included), else when an entry named
// "sip-debug" (file or folder) exists in the data folder.
bool sip_debug_switch(const char* env_value, const std::optional<std::filesystem::path>& data_folder);
// The same, read from the environment and the application's data folder.
// Start-up reads it once, before anything else logs.
bool sip_debug_switch_from_environment();

// "corvane_lib" or "corvane_lib::a::b" for module "a/b".
std::string target_of(std::string_view module);

// Writes one record (already formatted) to every output of the facility.
void write(Level level, std::string_view module, std::string_view text);
bool enabled(Level level, std::string_view module);

// Runs `fn`, which rewrites `file` in place; when `file` is the facility's
// own log file, no record is written to it meanwhile (writers wait), so
// none is lost to the rewrite.
void file_rewrite_paused(const std::filesystem::path& file, const std::function<void()>& fn);

// Receives every record written while it lives, besides the outputs (tests
// use it to check what was logged).
class Capture {
 public:
  struct Record {
    Level level;
    std::string target;
    std::string text;
  };
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::vector<Record> records() const;
  // Records of one target at one level.
  std::size_t count(Level level, std::string_view target) const;

 private:
  friend void write(Level, std::string_view, std::string_view);
  void add(Level level, std::string_view target, std::string_view text);
  struct Impl;
  Impl* impl_;
};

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
