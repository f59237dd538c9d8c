#pragma once
// Two services behind the system figures: the display adapter with the most
// memory (computed once per process, early, on a thread of its own) and the
// byte size of a folder tree.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "models/results/system_info.hpp"

namespace corvane {


// Where the adapters are read from: the DRM class folder of sysfs and the
// PCI name list (Debian's pci.ids).
struct GpuProbeSources {
  std::filesystem::path drm_class = "/sys/class/drm";
  std::filesystem::path pci_ids = "/usr/share/misc/pci.ids";
};

// Reads the adapters (card entries with a PCI vendor and device) and keeps
// the one with the most memory, of equal ones the later; none when there is
// no adapter. Never fails. No process is started.
std::optional<GpuInfo> gpu_adapters_read(const GpuProbeSources& sources);

// The process-wide adapter entry: computed by the first caller, which every
// caller arriving meanwhile waits for; never computed twice.
const std::optional<GpuInfo>& gpu_adapters_probe();
// The entry when it is already computed, without waiting.
const std::optional<GpuInfo>* gpu_adapters_peek();

// Starts one detached thread that forces gpu_adapters_probe(). Throws
// std::system_error ("failed to spawn thread") when no thread can be made.
void gpu_probe_warmup_spawn();

// For tests: makes the warm-up spawn fail with this system error number
// (0: spawn normally).
void gpu_probe_fail_spawn_for_tests(int error_number);
// For tests: the computation used by the process-wide entry.
void gpu_probe_set_source_for_tests(std::function<std::optional<GpuInfo>()> compute);

// Sum of the sizes of the entries under `folder`. A symbolic link (to a file
// or a folder) counts its own size and is never followed; an entry that cannot be read is
// skipped and the walk goes on; an unreadable folder counts 0. Never fails.
std::uint64_t folder_size_bytes(const std::filesystem::path& folder);

// The process's system-information state: the last processor sample, behind
// its own lock. A holder that fails while holding the lock leaves it broken
// (every later snapshot is refused).
class SystemInfo {
 public:
  // The figures now. Never sleeps and never waits for the display-adapter
  // probe: `gpu` is null until the probe has finished. Processor use is
  // measured since the previous snapshot (since start-up for the first).
  // Blocking (file reads and the folder walk): run on the blocking pool.
  Result<SystemStats> snapshot(const std::filesystem::path& models_dir);
  // For tests of the refusal.
  void poison_for_tests();

 private:
  std::mutex mu_;
  bool poisoned_ = false;
  std::optional<CpuTimes> last_;
};

// The process-wide state.
SystemInfo& system_info();

}  // namespace corvane
