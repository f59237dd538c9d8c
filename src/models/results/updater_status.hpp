#pragma once
// The updater's state as the interface sees it, and the shared updater
// state that keeps it behind a lock beside the application state.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"

namespace corvane::updates {

// Where a user downloads the installer by hand.
inline constexpr std::string_view kDownloadPage = "https://corvane.ro/download";

enum class UpdatePhase {
  disabled, idle, checking, up_to_date, available, downloading, ready, waiting_for_calls, installing, error
};
CORVANE_JSON_ENUM(UpdatePhase, "disabled", "idle", "checking", "up_to_date", "available", "downloading",
                  "ready", "waiting_for_calls", "installing", "error")

struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  bool operator==(const UpdateInfo&) const = default;
};
CORVANE_JSON_RECORD(UpdateInfo);

struct UpdaterStatus {
  std::string current_version;
  UpdatePhase phase = UpdatePhase::disabled;
  std::optional<UpdateInfo> update;
  std::optional<std::uint8_t> progress;  // percent
  bool install_requested = false;
  bool self_install = false;
  std::string download_page;
  std::uint32_t active_calls = 0;
  std::optional<std::string> error;
  std::optional<std::int64_t> checked_at;
  bool operator==(const UpdaterStatus&) const = default;
};
CORVANE_JSON_RECORD(UpdaterStatus);

// The updater state. A holder that failed leaves the status usable: the
// status is plain data, so the plain mutex is taken as it is.
struct UpdaterRelease;
struct UpdatesEnv;

// What the download and install tasks work on: the offered release and the
// path of its saved package.
struct UpdatesPending {
  std::mutex mu;
  std::shared_ptr<const UpdaterRelease> release;
  std::optional<std::filesystem::path> package;
};

struct Updates {
  std::mutex mu;
  UpdaterStatus status;
  bool kit_ready = false;                     // the offered package is downloaded
  UpdatePhase phase_before_check = UpdatePhase::idle;
  // A transition asked for the package download and no download has begun
  // since: the automatic download and an install pressed before it began
  // ask twice, and only the first download task to run takes the ask.
  bool download_asked = false;
  UpdatesPending pending;                     // never locked together with `mu`
  std::atomic<bool> shutdown_started{false};  // the exit steps have begun for an installer
  std::atomic<bool> download_running{false};
  std::atomic<bool> install_running{false};
  std::atomic<int> steps_queued{0};           // download or install tasks spawned and not yet ended
  bool enabled = false;                       // fixed at start-up
  std::shared_ptr<UpdatesEnv> env;            // how the tasks reach the network and the disk
};

// A copy of the status, taken under its lock.
UpdaterStatus updates_status_snapshot(Updates& updates);

// The command answer: the status as its JSON object text.
std::string update_status_to_json_text(const UpdaterStatus& status);

}  // namespace corvane::updates
