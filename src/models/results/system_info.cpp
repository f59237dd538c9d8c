/*
 * Reads figures about this build and this Linux machine into the records of the header and maps
 * those records to JSON. The parsers take text instead of paths: each_line cuts key and value
 * files into pairs, and os_release_name, cpu_info_parse and meminfo_parse pick the keys they need
 * in a callback. Processor use takes two steps, since /proc/stat holds running sums:
 * cpu_times_parse reads each of two samples and cpu_usage_between compares them. Nothing is kept
 * between calls, so the caller holds the earlier sample.
 */
#include "models/results/system_info.hpp"

#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <chrono>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "util/text.hpp"

namespace corvane {

CORVANE_JSON_FIELDS(AppInfo, "AppInfo",
    json::field<&AppInfo::version>("version"),
    json::field<&AppInfo::data_dir>("data_dir"),
    json::field<&AppInfo::models_dir>("models_dir"),
    json::field<&AppInfo::recordings_dir>("recordings_dir"),
    json::field<&AppInfo::os>("os"),
    json::field<&AppInfo::arch>("arch"),
    json::field<&AppInfo::secret_store>("secret_store"),
    json::field<&AppInfo::secret_store_folder>("secret_store_folder"),
    json::field<&AppInfo::notifications>("notifications"))
CORVANE_JSON_REGISTER(AppInfo);

CORVANE_JSON_FIELDS(CpuFigures, "CpuFigures",
    json::field<&CpuFigures::brand>("brand"),
    json::field<&CpuFigures::physical_cores>("physical_cores"),
    json::field<&CpuFigures::threads>("threads"),
    json::field<&CpuFigures::usage_pct>("usage_pct"))
CORVANE_JSON_REGISTER(CpuFigures);

CORVANE_JSON_FIELDS(MemoryFigures, "MemoryFigures",
    json::field<&MemoryFigures::total_bytes>("total_bytes"),
    json::field<&MemoryFigures::used_bytes>("used_bytes"))
CORVANE_JSON_REGISTER(MemoryFigures);

CORVANE_JSON_FIELDS(DiskFigures, "DiskFigures",
    json::field<&DiskFigures::models_dir>("models_dir"),
    json::field<&DiskFigures::models_bytes>("models_bytes"),
    json::field<&DiskFigures::total_bytes>("total_bytes"),
    json::field<&DiskFigures::available_bytes>("available_bytes"))
CORVANE_JSON_REGISTER(DiskFigures);

CORVANE_JSON_FIELDS(GpuInfo, "GpuInfo",
    json::field<&GpuInfo::name>("name"),
    json::field<&GpuInfo::memory_bytes>("memory_bytes"),
    json::field<&GpuInfo::unified_memory>("unified_memory"),
    json::field<&GpuInfo::cores>("cores"))
CORVANE_JSON_REGISTER(GpuInfo);

CORVANE_JSON_FIELDS(SystemStats, "SystemStats",
    json::field<&SystemStats::os>("os"),
    json::field<&SystemStats::arch>("arch"),
    json::field<&SystemStats::chip>("chip"),
    json::field<&SystemStats::cpu>("cpu"),
    json::field<&SystemStats::memory>("memory"),
    json::field<&SystemStats::disk>("disk"),
    json::field<&SystemStats::gpu>("gpu"))
CORVANE_JSON_REGISTER(SystemStats);

CORVANE_JSON_FIELDS(BackupsInfo, "BackupsInfo",
    json::field<&BackupsInfo::count>("count"),
    json::field<&BackupsInfo::bytes>("bytes"))
CORVANE_JSON_REGISTER(BackupsInfo);

namespace {

#ifndef CORVANE_VERSION
// Applies only when the build defines no version, so app_info_for still compiles and has a text to
// report.
#define CORVANE_VERSION "0.0.0"
#endif


// A file that can't be opened gives an empty text, since nothing reaches s; os_release_name turns
// that into "Linux".
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Calls fn(key, value) for each "key<sep>value" line, both trimmed.
template <typename Fn>
void each_line(std::string_view text, char sep, Fn fn) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    // The last line needs no newline: npos takes the whole rest as the line and empties text,
    // which ends the loop.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // Only the first separator splits, so a value may contain more of them: "NAME=a=b" gives
    // "NAME" and "a=b".
    const auto pos = line.find(sep);
    if (pos == std::string_view::npos) continue;
    fn(util::trim(line.substr(0, pos)), util::trim(line.substr(pos + 1)));
  }
}

// Takes off one matching pair of quotes. The size check keeps a lone quote from counting as both
// ends; escapes inside the quotes stay as written.
std::string unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// Parsing stops at the first non-digit, so "12345 kB" gives 12345. Text without leading digits, or
// a number too large, leaves 0. Leading blanks are not skipped, so the value must come trimmed, as
// each_line passes it.
std::uint64_t to_u64(std::string_view v) {
  std::uint64_t n = 0;
  std::from_chars(v.data(), v.data() + v.size(), n);
  return n;
}

}  // namespace

// Fixed at compile time, so a 32-bit x86 build answers "x86" whatever kernel it runs on;
// system_arch asks the kernel instead.
std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

AppInfo app_info_for(const DataDirs& dirs) {
  // The values go in by position and must follow the member order of AppInfo; two swapped strings
  // would still compile. The secret store and notification members are not set here and keep their
  // defaults.
  return AppInfo{CORVANE_VERSION, dirs.root.string(), dirs.models.string(), dirs.recordings.string(), "linux",
                 std::string(build_arch())};
}

std::string os_release_name(std::string_view os_release) {
  std::string pretty, name, version;
  // The choice waits until all lines are read, because the keys may come in any order. A repeated
  // key keeps its last value.
  each_line(os_release, '=', [&](std::string_view k, std::string_view v) {
    if (k == "PRETTY_NAME") pretty = unquote(v);
    if (k == "NAME") name = unquote(v);
    if (k == "VERSION") version = unquote(v);
  });
  if (!pretty.empty()) return pretty;
  if (!name.empty()) return version.empty() ? name : name + " " + version;
  return "Linux";
}

// Each "processor" line counts as one thread, while cores are counted as distinct pairs of
// physical id and core id, because sibling threads repeat the same pair. Two sockets with 4 cores
// and 8 threads each give 16 threads and 8 cores.
CpuInfo cpu_info_parse(std::string_view text) {
  CpuInfo out;
  std::set<std::pair<std::string, std::string>> cores;
  // Carried from line to line: a "core id" is paired with the latest "physical id" above it.
  // Without the socket part, core 0 of two sockets would count once.
  std::string physical_id;
  bool core_ids = false;
  each_line(text, ':', [&](std::string_view k, std::string_view v) {
    if (k == "processor") ++out.threads;
    if (k == "model name" && out.brand.empty()) out.brand = std::string(v);
    if (k == "physical id") physical_id = std::string(v);
    if (k == "core id") {
      core_ids = true;
      cores.emplace(physical_id, std::string(v));
    }
  });
  // Without a "core id" line the count stays none, which tells "not known" apart from zero cores.
  if (core_ids) out.physical_cores = static_cast<std::uint32_t>(cores.size());
  return out;
}

MemoryFigures meminfo_parse(std::string_view text) {
  std::uint64_t total = 0, available = 0;
  bool have_available = false;
  std::uint64_t free = 0, buffers = 0, cached = 0;
  each_line(text, ':', [&](std::string_view k, std::string_view v) {
    const std::uint64_t kib = to_u64(v);  // "12345 kB"
    if (k == "MemTotal") total = kib * 1024;
    if (k == "MemAvailable") { available = kib * 1024; have_available = true; }
    if (k == "MemFree") free = kib * 1024;
    if (k == "Buffers") buffers = kib * 1024;
    if (k == "Cached") cached = kib * 1024;
  });
  // A kernel that reports no MemAvailable gets an estimate from free memory, buffers and page
  // cache. The flag is needed because a reported 0 is a real value.
  if (!have_available) available = free + buffers + cached;
  // The comparison keeps the unsigned subtraction from wrapping. A total of 16000 kB with 6000 kB
  // available gives 10240000 bytes used.
  return MemoryFigures{total, total > available ? total - available : 0};
}

std::optional<CpuTimes> cpu_times_parse(std::string_view text) {
  const auto nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  // The blank after "cpu" matters: it selects the sum over all processors and refuses lines such
  // as "cpu0".
  if (line.substr(0, 4) != "cpu ") return std::nullopt;
  std::istringstream in{std::string(line.substr(4))};
  std::uint64_t v[10] = {};
  int n = 0;
  while (n < 10 && in >> v[n]) ++n;
  // User, nice, system and idle are the minimum; the later columns are optional, and a missing one
  // counts as 0.
  if (n < 4) return std::nullopt;
  CpuTimes t;
  for (int i = 0; i < n && i < 8; ++i) t.total += v[i];  // guest time is already in user
  const std::uint64_t idle = v[3] + (n > 4 ? v[4] : 0);   // idle + iowait
  // For "cpu  100 0 50 800 50" the total is 1000 and idle with iowait is 850, so busy is 150.
  t.busy = t.total - idle;
  return t;
}

float cpu_usage_between(const CpuTimes& before, const CpuTimes& after) {
  // Guards the division against a zero interval and the unsigned differences against counters that
  // went backwards.
  if (after.total <= before.total || after.busy < before.busy) return 0.0f;
  // From busy 150 of 1000 to busy 250 of 1200, the result is 100 of 200, so 50 percent.
  return static_cast<float>(double(after.busy - before.busy) * 100.0 / double(after.total - before.total));
}

std::string system_os_name() { return os_release_name(read_file("/etc/os-release")); }

std::string system_arch() {
  struct utsname u {};
  return uname(&u) == 0 ? std::string(u.machine) : std::string(build_arch());
}

void disk_figures_fill(DiskFigures& disk, const std::filesystem::path& folder) {
  std::filesystem::path probe = folder;
  std::error_code ec;
  // statvfs needs an existing path, so a folder not yet created is measured through its nearest
  // existing parent: "/data/models/new" falls back to "/data" if only that exists. The comparison
  // with the parent ends the climb at the root, which is its own parent.
  while (!probe.empty() && !std::filesystem::exists(probe, ec) && probe.has_parent_path() && probe != probe.parent_path())
    probe = probe.parent_path();
  struct statvfs vfs {};
  // On failure both sizes keep the values the caller put in.
  if (statvfs(probe.empty() ? "/" : probe.c_str(), &vfs) == 0) {
    disk.total_bytes = std::uint64_t(vfs.f_blocks) * vfs.f_frsize;
    // f_bavail counts the blocks open to unprivileged users, without those reserved for root. Both
    // block counts are in units of f_frsize, not f_bsize.
    disk.available_bytes = std::uint64_t(vfs.f_bavail) * vfs.f_frsize;
  }
}

}  // namespace corvane
