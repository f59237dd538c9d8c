/*
 * Drops the install request and takes a status waiting for calls back to `ready`, unless
 * installation is already running.
 */
#include "models/results/update_later.hpp"

namespace corvane::commands {

void update_later_apply(updates::UpdaterStatus& status) {
  using updates::UpdatePhase;
  if (status.phase == UpdatePhase::installing) return;
  status.install_requested = false;
  if (status.phase == UpdatePhase::waiting_for_calls) {
    status.phase = UpdatePhase::ready;
    status.active_calls = 0;
  }
}

}  // namespace corvane::commands
