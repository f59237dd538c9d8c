/*
 * Gathers the machine's figures: display adapter, processor, memory and the size of the models
 * folder. The adapter is probed once into a process-wide cell, normally by the detached warm-up
 * thread, and snapshot() only peeks at that cell. SystemInfo keeps the previous processor sample
 * under its own lock, because use is a difference between two samples. The cell and SystemInfo
 * have separate locks, and the snapshot releases its own before it looks at the adapter or walks
 * the folder.
 */
#include "platform/system_figures.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/app_error.hpp"
#include "util/text.hpp"

namespace corvane {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_first_line(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// "0x10de" -> "10de"
std::string hex_id(std::string v) {
  if (v.rfind("0x", 0) == 0) v.erase(0, 2);
  for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return v;
}

std::optional<std::uint64_t> read_u64(const fs::path& p) {
  auto line = read_first_line(p);
  // An empty line or any non-digit gives none, so a hexadecimal value is not read here.
  if (!line || line->empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : *line) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

struct PciName {
  std::string vendor;
  std::string device;
};

// Looks the vendor and device up in pci.ids: a vendor line is "vvvv  Name",
// its device lines "\tdddd  Name", sub-system lines have two tabs.
PciName pci_name(const fs::path& ids, const std::string& vendor, const std::string& device) {
  PciName out;
  std::ifstream in(ids);
  std::string line;
  bool in_vendor = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] != '\t') {
      // A second unindented line after the match means the vendor's block is over and the device
      // is not listed. The vendor name stays filled and the device name empty.
      if (in_vendor) break;
      // The id takes columns 0 to 3 and the name follows the spaces, so "10de  NVIDIA" is cut at 4
      // and trimmed.
      if (line.size() > 6 && hex_id(line.substr(0, 4)) == vendor && line[4] == ' ') {
        in_vendor = true;
        out.vendor = std::string(util::trim(line.substr(4)));
      } else if (line.rfind("C ", 0) == 0) {
        break;  // the class list follows the vendors
      }
      continue;
    }
    // A device line has one tab, so its id starts at column 1 and its name after column 5. A
    // second tab marks a sub-system line, whose id must not be taken for a device.
    if (in_vendor && line.size() > 7 && line[1] != '\t' && hex_id(line.substr(1, 4)) == device) {
      out.device = std::string(util::trim(line.substr(5)));
      break;
    }
  }
  return out;
}

// The shared adapter entry. `mu` guards every field; the state goes from empty to computing to
// done, and `value` is meaningful only when done.
struct Cell {
  std::mutex mu;
  std::condition_variable cv;
  enum class State { empty, computing, done } state = State::empty;
  std::optional<GpuInfo> value;
  std::function<std::optional<GpuInfo>()> compute = [] { return gpu_adapters_read(GpuProbeSources{}); };
};

Cell& cell() {
  static Cell c;
  return c;
}

}  // namespace

std::optional<GpuInfo> gpu_adapters_read(const GpuProbeSources& sources) {
  std::error_code ec;
  std::vector<fs::path> cards;
  for (fs::directory_iterator it(sources.drm_class, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // "card0" is an adapter; "card0-HDMI-A-1" is one of its outputs.
    if (name.rfind("card", 0) != 0 || name.find('-') != std::string::npos) continue;
    cards.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the choice between equal adapters repeatable.
  // The order is by text, so "card10" comes before "card2".
  std::sort(cards.begin(), cards.end());
  std::optional<GpuInfo> best;
  for (const auto& card : cards) {
    const fs::path dev = card / "device";
    auto vendor = read_first_line(dev / "vendor");
    auto device = read_first_line(dev / "device");
    if (!vendor || !device) continue;
    GpuInfo info;
    auto names = pci_name(sources.pci_ids, hex_id(*vendor), hex_id(*device));
    if (!names.vendor.empty() && !names.device.empty()) {
      info.name = names.vendor + " " + names.device;
    } else {
      // Without both names the ids are shown, for example "PCI 10de:2684".
      info.name = "PCI " + hex_id(*vendor) + ":" + hex_id(*device);
    }
    // Dedicated memory is published by the drivers that know it (amdgpu).
    if (auto vram = read_u64(dev / "mem_info_vram_total"); vram && *vram > 0) info.memory_bytes = vram;
    const std::uint64_t mem = info.memory_bytes.value_or(0);
    // Unknown memory counts as 0, so such an adapter is still chosen when nothing better exists.
    // The >= lets the later of two equal ones win.
    if (!best || mem >= best->memory_bytes.value_or(0)) best = std::move(info);
  }
  return best;
}

const std::optional<GpuInfo>& gpu_adapters_probe() {
  Cell& c = cell();
  std::unique_lock lock(c.mu);
  for (;;) {
    if (c.state == Cell::State::done) return c.value;
    // The first caller leaves the loop and computes; callers that find the state at computing
    // sleep until notified and then check again.
    if (c.state == Cell::State::empty) break;
    c.cv.wait(lock);
  }
  c.state = Cell::State::computing;
  // Copied under the lock and run without it, so peeking callers are not held up while the
  // adapters are read.
  auto compute = c.compute;
  lock.unlock();
  std::optional<GpuInfo> v;
  try {
    v = compute();
  } catch (...) {
    v.reset();  // a failed probe keeps "no adapter"
  }
  lock.lock();
  c.value = std::move(v);
  c.state = Cell::State::done;
  c.cv.notify_all();
  // The reference points into the static cell, which the probe does not write again once the state
  // is done.
  return c.value;
}

// Two different answers: a null pointer means the probe has not finished, while a pointer to an
// empty optional means it finished and found no adapter.
const std::optional<GpuInfo>* gpu_adapters_peek() {
  Cell& c = cell();
  std::lock_guard lock(c.mu);
  return c.state == Cell::State::done ? &c.value : nullptr;
}

namespace {
std::atomic<int> g_spawn_error{0};
}  // namespace

void gpu_probe_warmup_spawn() {
  try {
    // The injected error is thrown inside the try, so it takes the same route as a real thread
    // failure and keeps its error code.
    if (int err = g_spawn_error.load()) throw std::system_error(err, std::generic_category());
    std::thread([] { (void)gpu_adapters_probe(); }).detach();
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "failed to spawn thread");
  }
}

void gpu_probe_fail_spawn_for_tests(int error_number) { g_spawn_error.store(error_number); }

void gpu_probe_set_source_for_tests(std::function<std::optional<GpuInfo>()> compute) {
  Cell& c = cell();
  std::lock_guard lock(c.mu);
  c.compute = std::move(compute);
  // Back to empty, so the next probe runs the new computation instead of returning the old value.
  c.state = Cell::State::empty;
  c.value.reset();
}

std::uint64_t folder_size_bytes(const fs::path& folder) {
  // O_NOFOLLOW applies to the starting folder too: if it is itself a link, the open fails and the
  // result is 0.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  // On success the stream owns the descriptor and closedir() releases it; only the failure branch
  // closes it by hand.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return 0;
  }
  std::uint64_t total = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // The entry itself, never what a link points to; one that cannot be
    // read is skipped and the walk goes on.
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // Only the contents of a sub-folder are added, not the size of its own entry. Each level
      // keeps its descriptor open during the recursion.
      total += folder_size_bytes(folder / e->d_name);
    } else {
      total += static_cast<std::uint64_t>(st.st_size);  // a link: its own size
    }
  }
  ::closedir(dir);
  return total;
}

namespace {
// A file that cannot be opened yields an empty text, not an error.
std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

Result<SystemStats> SystemInfo::snapshot(const fs::path& models_dir) {
  SystemStats s;
  {
    std::unique_lock lock(mu_);
    if (poisoned_) return app_error_new(codes::internal, "sysinfo blocat");
    try {
      const CpuInfo ci = cpu_info_parse(read_text("/proc/cpuinfo"));
      s.cpu.brand = ci.brand;
      s.cpu.physical_cores = ci.physical_cores;
      // hardware_concurrency() may return 0 when the count is unknown, so at least one thread is
      // reported.
      s.cpu.threads = ci.threads > 0 ? ci.threads : std::max(1u, std::thread::hardware_concurrency());
      const auto now = cpu_times_parse(read_text("/proc/stat"));
      s.cpu.usage_pct = 0.0f;
      if (now) {
        // The first call has no earlier sample and compares with zeroed times. If the current
        // sample cannot be parsed, use stays 0 and the old sample is kept for the next call.
        s.cpu.usage_pct = cpu_usage_between(last_.value_or(CpuTimes{}), *now);
        last_ = now;
      }
      s.memory = meminfo_parse(read_text("/proc/meminfo"));
    } catch (...) {
      // Set while the lock is still held, then the exception goes on to the caller; later
      // snapshots stop at the check above.
      poisoned_ = true;
      throw;
    }
  }
  // Only a finished probe is shown; the snapshot never starts or waits for it.
  if (const auto* gpu = gpu_adapters_peek(); gpu && *gpu) {
    s.gpu = **gpu;
    // With unified memory the adapter shares the system's, so the total is shown instead. This
    // changes the copy in `s`, not the shared entry.
    if (s.gpu->unified_memory) s.gpu->memory_bytes = s.memory.total_bytes;
  }
  s.os = system_os_name();
  s.arch = system_arch();
  s.disk.models_dir = models_dir.string();
  s.disk.models_bytes = folder_size_bytes(models_dir);
  disk_figures_fill(s.disk, models_dir);
  return s;
}

void SystemInfo::poison_for_tests() {
  std::lock_guard lock(mu_);
  poisoned_ = true;
}

SystemInfo& system_info() {
  static SystemInfo info;
  return info;
}

}  // namespace corvane
