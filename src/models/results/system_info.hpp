#pragma once
// Application, system and backup information for the settings and about
// pages, and how the system figures are read on Linux.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "base/data_dirs.hpp"

namespace corvane {

struct AppInfo {
  std::string version;
  std::string data_dir;
  std::string models_dir;
  std::string recordings_dir;
  std::string os;    // the platform this build is for: "linux"
  std::string arch;  // the architecture this build is for, e.g. "x86_64"
  // Where the secrets are kept: "keyring", "file" (with its folder) or "memory".
  std::string secret_store = "keyring";
  std::optional<std::string> secret_store_folder;
  // Whether desktop notifications can be shown: "desktop" (a notification
  // service answers on the session bus) or "none".
  std::string notifications = "desktop";
};
CORVANE_JSON_RECORD(AppInfo);

struct CpuFigures {
  std::string brand;
  std::optional<std::uint32_t> physical_cores;
  std::uint32_t threads = 0;
  std::optional<float> usage_pct;  // none only when not finite
};
CORVANE_JSON_RECORD(CpuFigures);

struct MemoryFigures {
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
};
CORVANE_JSON_RECORD(MemoryFigures);

struct DiskFigures {
  std::string models_dir;
  std::uint64_t models_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};
CORVANE_JSON_RECORD(DiskFigures);

// The main display adapter, as the adapter probe finds it.
struct GpuInfo {
  std::string name;
  std::optional<std::uint64_t> memory_bytes;
  bool unified_memory = false;
  std::optional<std::uint32_t> cores;  // not known on this platform
  bool operator==(const GpuInfo&) const = default;
};
CORVANE_JSON_RECORD(GpuInfo);

struct SystemStats {
  std::string os;
  std::string arch;
  std::optional<std::string> chip;
  CpuFigures cpu;
  MemoryFigures memory;
  DiskFigures disk;
  std::optional<GpuInfo> gpu;
};
CORVANE_JSON_RECORD(SystemStats);

struct BackupsInfo {
  std::uint32_t count = 0;
  std::uint64_t bytes = 0;
};
CORVANE_JSON_RECORD(BackupsInfo);

// The application information of this build for a data-folder layout.
AppInfo app_info_for(const DataDirs& dirs);

// The processor architecture the program was built for ("x86_64", "aarch64").
std::string_view build_arch();

// Readers of the Linux system files, separated from the files for tests.
std::string os_release_name(std::string_view os_release);  // PRETTY_NAME, else NAME [VERSION], else "Linux"
struct CpuInfo {
  std::string brand;
  std::optional<std::uint32_t> physical_cores;
  std::uint32_t threads = 0;
};
CpuInfo cpu_info_parse(std::string_view proc_cpuinfo);
MemoryFigures meminfo_parse(std::string_view proc_meminfo);
// Busy and total jiffies of the first "cpu" line of /proc/stat.
struct CpuTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};
std::optional<CpuTimes> cpu_times_parse(std::string_view proc_stat);
// Use between two samples in percent (0 when no time passed).
float cpu_usage_between(const CpuTimes& before, const CpuTimes& after);

// The operating system's name, this machine's architecture, and the disk
// figures of the folder (or of its nearest existing parent).
std::string system_os_name();
std::string system_arch();
void disk_figures_fill(DiskFigures& disk, const std::filesystem::path& folder);

}  // namespace corvane
