#pragma once
// Putting off an update that waits to be installed.
#include "models/results/updater_status.hpp"

namespace corvane::commands {

// Withdraws the install request (leaving `waiting_for_calls` for `ready`),
// unless the installation already runs; returns the status afterwards.
void update_later_apply(updates::UpdaterStatus& status);

}  // namespace corvane::commands
