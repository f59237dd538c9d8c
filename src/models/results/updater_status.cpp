/*
 * Ties the updater records to their JSON keys and gives out the status as a copy or as JSON text.
 * A task that wants to report the status takes the snapshot first and turns that copy into text
 * without holding the lock.
 */
#include "models/results/updater_status.hpp"

namespace corvane::updates {

CORVANE_JSON_FIELDS(UpdateInfo, "UpdateInfo",
    json::field<&UpdateInfo::version>("version"),
    json::field<&UpdateInfo::notes>("notes"),
    json::field<&UpdateInfo::date>("date"))
CORVANE_JSON_REGISTER(UpdateInfo);

CORVANE_JSON_FIELDS(UpdaterStatus, "UpdaterStatus",
    json::field<&UpdaterStatus::current_version>("current_version"),
    json::field<&UpdaterStatus::phase>("phase"),
    json::field<&UpdaterStatus::update>("update"),
    json::field<&UpdaterStatus::progress>("progress"),
    json::field<&UpdaterStatus::install_requested>("install_requested"),
    json::field<&UpdaterStatus::self_install>("self_install"),
    json::field<&UpdaterStatus::download_page>("download_page"),
    json::field<&UpdaterStatus::active_calls>("active_calls"),
    json::field<&UpdaterStatus::error>("error"),
    json::field<&UpdaterStatus::checked_at>("checked_at"))
CORVANE_JSON_REGISTER(UpdaterStatus);
CORVANE_JSON_REGISTER(UpdatePhase);

UpdaterStatus updates_status_snapshot(Updates& updates) {
  // The returned copy is made before the guard releases the mutex. The mutex is not recursive, so
  // a caller must not already hold `mu`.
  std::lock_guard lock(updates.mu);
  return updates.status;
}

std::string update_status_to_json_text(const UpdaterStatus& status) { return json::to_text(status); }

}  // namespace corvane::updates
