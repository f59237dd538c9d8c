#pragma once
// The self-update state machine as a pure function: every change that the
// update tasks and commands make to the updater state goes through
// `update_apply`, which also says what has to be started next.
#include <cstdint>
#include <optional>
#include <string>

#include "models/results/updater_status.hpp"

namespace corvane {

// The records themselves live with the updater state.
using updates::UpdateInfo;
using updates::UpdatePhase;
using updates::UpdaterStatus;
using updates::Updates;

// Fills a fresh updater state: `disabled` without update configuration,
// else `idle`; everything else empty.
void updater_initial(Updates& updates, std::string current_version, bool configured, bool self_install,
                     std::string download_page);

enum class UpdateEventKind {
  check_start,        // update_check or the periodic check
  check_none,         // no newer version
  check_found,        // info
  check_failed,       // message; by_command: the check was asked by update_check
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
  bool changed = false;         // the status changed: an `update:status` event follows
  bool start_download = false;  // the caller starts the package download
  bool start_install = false;   // the caller starts the installation
  bool operator==(const UpdateOutcome&) const = default;
};

// One transition. The caller holds `updates.mu`.
UpdateOutcome update_apply(Updates& updates, const UpdateEvent& event);

}  // namespace corvane
