#pragma once
// The self-update status record and its state machine as a pure function:
// every change the update tasks and commands make goes through
// `update_apply`, which also says what has to be started next.
#include <cstdint>
#include <optional>
#include <string>

#include "updates/updater_status.hpp"

namespace corvane {

// The records themselves live with the updater state.
using updates::UpdateInfo;
using updates::UpdatePhase;
using updates::UpdaterStatus;

// The status plus what is never written out.
struct UpdaterState {
  UpdaterStatus status;
  std::optional<std::string> downloaded_version;  // package on disk, for this version
  UpdatePhase check_from = UpdatePhase::idle;     // phase the running check started in
  bool check_by_command = false;                  // running check asked by the user
  bool operator==(const UpdaterState&) const = default;
};

// The initial state: `disabled` without update configuration, else `idle`.
UpdaterState updater_initial(std::string current_version, bool configured, bool self_install,
                             std::string download_page);

enum class UpdateEventKind {
  check_start,        // by_command: update_check, else the periodic check
  check_none,         // no newer version
  check_found,        // info
  check_failed,       // message
  download_start,
  download_progress,  // received, total (none when unknown)
  download_done,
  download_failed,    // message
  install_command,
  install_waiting,    // live_calls
  install_begin,
  install_failed,     // message
  later_command,
};

struct UpdateEvent {
  UpdateEventKind kind = UpdateEventKind::check_start;
  bool by_command = false;
  std::int64_t now_ms = 0;
  std::optional<UpdateInfo> info;
  std::string message;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  std::uint32_t live_calls = 0;
};

struct UpdateOutcome {
  bool changed = false;         // the record changed: an event follows
  bool start_download = false;  // the caller starts the package download
  bool start_install = false;   // the caller starts the installation
  bool operator==(const UpdateOutcome&) const = default;
};

UpdateOutcome update_apply(UpdaterState& state, const UpdateEvent& event);

}  // namespace corvane
