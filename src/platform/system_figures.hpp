#pragma once
// Two services behind the system figures: the display adapter with the most
// memory (computed once per process, early, on a thread of its own) and the
// byte size of a folder tree.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace corvane {

struct GpuInfo {
  std::string name;
  std::optional<std::uint64_t> memory_bytes;
  bool unified_memory = false;
  std::optional<std::uint32_t> cores;  // not known on this platform
  bool operator==(const GpuInfo&) const = default;
};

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

// For tests: the computation used by the process-wide entry.
void gpu_probe_set_source_for_tests(std::function<std::optional<GpuInfo>()> compute);

// Sum of the sizes of the files under `folder`. Symbolic links (to files or
// folders) count 0 and are never followed; unreadable folders and entries
// count 0. Never fails.
std::uint64_t folder_size_bytes(const std::filesystem::path& folder);

}  // namespace corvane
