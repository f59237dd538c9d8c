#pragma once
// The updater's state as the interface sees it, and the shared updater
// state that keeps it behind a lock beside the application state.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "json/record.hpp"

namespace corvane::updates {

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
struct Updates {
  std::mutex mu;
  UpdaterStatus status;
  bool kit_ready = false;                     // the offered package is downloaded
  UpdatePhase phase_before_check = UpdatePhase::idle;
};

// A copy of the status, taken under its lock.
UpdaterStatus updates_status_snapshot(Updates& updates);

// The command answer: the status as its JSON object text.
std::string update_status_to_json_text(const UpdaterStatus& status);

}  // namespace corvane::updates
