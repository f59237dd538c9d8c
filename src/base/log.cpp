// The log facility on top of spdlog's sinks: one record is formatted per
// sink with the module's target as the logger name and UTC times. Levels are
// decided here, per module, before anything is formatted.
#include "base/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "base/private_files.hpp"
#include "util/app_folders.hpp"

namespace corvane::log {
namespace {

constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e UTC] [%l] [%n] %v";

spdlog::level::level_enum to_spdlog(Level l) {
  switch (l) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

// A new formatter for each sink: set_formatter takes ownership, so one cannot be shared.
std::unique_ptr<spdlog::formatter> utc_formatter() {
  return std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::utc);
}

// A file that never grows past its cap: a record that would take it past
// the cap starts the file afresh. One record longer than the cap is cut.
class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Takes over f, which the destructor closes; size is what the file already holds, so the cap
  // counts earlier runs too.
  CappedFileSink(std::FILE* f, std::filesystem::path path, std::uintmax_t cap, std::uintmax_t size)
      : f_(f), path_(std::move(path)), cap_(cap), size_(size) {}
  ~CappedFileSink() override {
    if (f_) std::fclose(f_);
  }

 protected:
  // base_sink calls this with its mutex held, so f_ and size_ need no lock of their own.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (!f_) return;
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    std::string_view rec(buf.data(), buf.size());
    std::string cut;
    if (rec.size() > cap_) {
      // One byte is kept free for the line end that the cut takes away. With a cap of 10 the first
      // 9 bytes stay and the newline makes 10; if the byte at index 9 continues a character, keep
      // moves back to where that character starts and the whole of it goes.
      std::size_t keep = cap_ > 0 ? static_cast<std::size_t>(cap_) - 1 : 0;
      // Do not split a UTF-8 sequence.
      while (keep > 0 && (static_cast<unsigned char>(rec[keep]) & 0xC0) == 0x80) --keep;
      cut.assign(rec.substr(0, keep));
      if (cap_ > 0) cut += '\n';
      rec = cut;
    }
    // With a cap of 100 and 90 bytes held, a 10-byte record still fits; one of 11 bytes empties
    // the file first.
    if (size_ + rec.size() > cap_) restart();
    if (!f_) return;
    size_ += std::fwrite(rec.data(), 1, rec.size(), f_);
    std::fflush(f_);
  }
  void flush_() override {
    if (f_) std::fflush(f_);
  }

 public:
  const std::filesystem::path& path() const { return path_; }
  // The file is appended to, so after `fn` rewrote it the next record lands
  // at its new end; only the size count is read again.
  void paused(const std::function<void()>& fn) {
    // The sink's mutex is held while fn runs, so other threads' records wait. fn must not log: its
    // thread would lock the same mutex again.
    std::lock_guard<std::mutex> lock(mutex_);
    if (f_) std::fflush(f_);
    fn();
    if (f_ && std::fseek(f_, 0, SEEK_END) == 0) {
      const long size = std::ftell(f_);
      size_ = size > 0 ? static_cast<std::uintmax_t>(size) : 0;
    }
  }

 private:
  void restart() {
    // freopen closes the old stream even when the new open fails, hence the null checks on f_:
    // later records then skip the file. The w empties the file; the e keeps the descriptor out of
    // programs started with exec.
    f_ = std::freopen(path_.c_str(), "wbe", f_);
    size_ = 0;
  }

  std::FILE* f_;
  std::filesystem::path path_;
  std::uintmax_t cap_;
  std::uintmax_t size_;
};

// Built whole and then only read: readers hold it through a shared pointer to const, so init
// replaces it and does not change it.
struct State {
  Level default_level = Level::info;
  std::vector<std::pair<std::string, Level>> module_levels;  // longest module first
  std::vector<spdlog::sink_ptr> sinks;
  std::shared_ptr<CappedFileSink> file_sink;  // also in `sinks`; none without a file

  Level level_for(std::string_view module) const {
    for (const auto& [m, l] : module_levels) {
      // A name covers itself and what lies below it after a slash: engine covers engine and
      // engine/vad, not engines. The list runs longest first, so engine/vad wins over engine where
      // both are set.
      if (module.starts_with(m) && (module.size() == m.size() || module[m.size()] == '/')) return l;
    }
    return default_level;
  }
};

std::shared_ptr<const State> default_state() {
  auto s = std::make_shared<State>();
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_formatter(utc_formatter());
  s->sinks.push_back(std::move(sink));
  return s;
}

struct Facility {
  std::shared_mutex mu;
  std::shared_ptr<const State> state = default_state();
  // Lowest level any module lets through: most rejected records stop here.
  std::atomic<int> min_level{static_cast<int>(Level::info)};

  // Separate from mu, so adding a capture does not wait for a change of state. capture_count
  // follows the list's size, which lets write skip this lock when there are no captures.
  std::mutex capture_mu;
  std::vector<Capture*> captures;
  std::atomic<int> capture_count{0};
};

Facility& facility() {
  static Facility* f = new Facility();  // never destroyed: logging works during exit
  return *f;
}

// The copied pointer keeps the sinks alive after the lock is gone, so no output is written under
// mu and an init meanwhile cannot close a file in use.
std::shared_ptr<const State> current_state() {
  Facility& f = facility();
  std::shared_lock lock(f.mu);
  return f.state;
}

std::shared_ptr<CappedFileSink> open_capped_file(const LogConfig& config) {
  // A folder that cannot be made shows as the file's failure below.
  if (config.file.has_parent_path()) (void)private_folders_create(config.file.parent_path());
  // 0600 whatever the process's file-creation mask: the log is its user's.
  const int fd = ::open(config.file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "a");
  if (fd >= 0 && !f) ::close(fd);
  if (!f) {
    std::fprintf(stderr, "corvane: jurnalul %s nu poate fi deschis\n", config.file.c_str());
    return nullptr;
  }
  // The position of a stream opened for appending may start at 0, so it is moved to the end before
  // ftell gives the size.
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  auto sink = std::make_shared<CappedFileSink>(f, config.file, config.file_cap,
                                               size > 0 ? static_cast<std::uintmax_t>(size) : 0);
  sink->set_formatter(utc_formatter());
  return sink;
}

}  // namespace

void init(const LogConfig& config) {
  auto s = std::make_shared<State>();
  s->default_level = config.default_level;
  s->module_levels = config.module_levels;
  // level_for takes the first match, so longer names come first; among equal names the stable sort
  // keeps the configuration's order and the first one counts.
  std::stable_sort(s->module_levels.begin(), s->module_levels.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  // The default counts too: default info with one module at debug gives debug, and a trace record
  // is then turned away without a lock.
  int min_level = static_cast<int>(config.default_level);
  for (const auto& [m, l] : s->module_levels) min_level = std::min(min_level, static_cast<int>(l));

  if (config.to_stdout) {
    auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    sink->set_formatter(utc_formatter());
    s->sinks.push_back(std::move(sink));
  }
  if (!config.file.empty()) {
    if (auto sink = open_capped_file(config)) {
      s->file_sink = sink;
      s->sinks.push_back(std::move(sink));
    }
  }

  Facility& f = facility();
  std::unique_lock lock(f.mu);
  f.state = std::move(s);
  f.min_level.store(min_level, std::memory_order_relaxed);
}

LogConfig standard_config(const std::optional<std::filesystem::path>& data_folder, bool sip_debug) {
  LogConfig c;
  c.default_level = Level::info;
  c.module_levels = {
      {std::string(kWindowModule), Level::warn},
      {std::string(kWebViewModule), Level::warn},
      {std::string(kSipStackModule), sip_debug ? Level::debug : Level::warn},
  };
  c.to_stdout = true;
  if (data_folder) c.file = app_log_folder(*data_folder) / kLogFileName;
  return c;
}

bool sip_debug_switch(const char* env_value, const std::optional<std::filesystem::path>& data_folder) {
  // Being set is enough, even to an empty value or 0.
  if (env_value) return true;
  if (!data_folder || data_folder->empty()) return false;
  std::error_code ec;
  // symlink_status does not follow links, so a link named sip-debug counts even when its target is
  // gone.
  auto st = std::filesystem::symlink_status(*data_folder / "sip-debug", ec);
  return !ec && std::filesystem::exists(st);
}

bool sip_debug_switch_from_environment() {
  return sip_debug_switch(std::getenv("CORVANE_SIP_DEBUG"), app_data_folder());
}

// engine/vad becomes corvane_lib::engine::vad; an empty module gives corvane_lib alone.
std::string target_of(std::string_view module) {
  std::string t = "corvane_lib";
  if (module.empty()) return t;
  t += "::";
  for (char c : module) {
    if (c == '/') {
      t += "::";
    } else {
      t += c;
    }
  }
  return t;
}

bool enabled(Level level, std::string_view module) {
  Facility& f = facility();
  if (static_cast<int>(level) < f.min_level.load(std::memory_order_relaxed)) return false;
  std::shared_lock lock(f.mu);
  return level >= f.state->level_for(module);
}

// Does not ask enabled: a record that arrives here goes to the sinks whatever its level, so the
// level has to be tested before the call.
void write(Level level, std::string_view module, std::string_view text) {
  const std::string target = target_of(module);
  Facility& f = facility();
  if (f.capture_count.load(std::memory_order_acquire) > 0) {
    std::lock_guard lock(f.capture_mu);
    for (Capture* c : f.captures) c->add(level, target, text);
  }
  auto state = current_state();
  spdlog::details::log_msg msg(target, to_spdlog(level), text);
  for (const auto& sink : state->sinks) {
    try {
      sink->log(msg);
    } catch (const std::exception&) {
      // A failing output must not take the caller down with it.
    }
  }
}

void file_rewrite_paused(const std::filesystem::path& file, const std::function<void()>& fn) {
  auto state = current_state();
  std::error_code ec;
  // equivalent compares the files themselves, not the spelling of the paths. It does not hold when
  // one of them is missing, and fn then runs without the pause.
  if (state->file_sink && std::filesystem::equivalent(state->file_sink->path(), file, ec) && !ec) {
    state->file_sink->paused(fn);
    return;
  }
  fn();
}

struct Capture::Impl {
  mutable std::mutex mu;
  std::vector<Record> records;
};

Capture::Capture() : impl_(new Impl) {
  Facility& f = facility();
  std::lock_guard lock(f.capture_mu);
  f.captures.push_back(this);
  f.capture_count.fetch_add(1, std::memory_order_release);
}

Capture::~Capture() {
  {
    // The capture leaves the list before impl_ is deleted; otherwise a write in another thread
    // could add to freed records.
    Facility& f = facility();
    std::lock_guard lock(f.capture_mu);
    f.captures.erase(std::find(f.captures.begin(), f.captures.end(), this));
    f.capture_count.fetch_sub(1, std::memory_order_release);
  }
  delete impl_;
}

void Capture::add(Level level, std::string_view target, std::string_view text) {
  std::lock_guard lock(impl_->mu);
  impl_->records.push_back({level, std::string(target), std::string(text)});
}

std::vector<Capture::Record> Capture::records() const {
  std::lock_guard lock(impl_->mu);
  return impl_->records;
}

std::size_t Capture::count(Level level, std::string_view target) const {
  std::lock_guard lock(impl_->mu);
  return static_cast<std::size_t>(std::count_if(impl_->records.begin(), impl_->records.end(), [&](const Record& r) {
    // The target is compared whole and in its written form: engine/vad matches nothing,
    // corvane_lib::engine::vad does.
    return r.level == level && r.target == target;
  }));
}

}  // namespace corvane::log
