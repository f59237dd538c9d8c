/*
 * Moves the updater through checking, download and installation one event at a time. The inner
 * switch edits the status in place and says what to start next; `update_apply` then compares the
 * status before and after to fill in `changed`. Nothing is started here: the caller acts on the
 * outcome and reports progress back as further events. Events guarded by a phase test leave the
 * state as it was when they come too late.
 */
#include "models/results/updater.hpp"

#include <algorithm>
#include <limits>

#include "models/results/update_later.hpp"

namespace corvane {

void updater_initial(Updates& u, std::string current_version, bool configured, bool self_install,
                     std::string download_page) {
  u.status = UpdaterStatus{};
  u.status.current_version = std::move(current_version);
  u.status.phase = configured ? UpdatePhase::idle : UpdatePhase::disabled;
  u.status.self_install = self_install;
  u.status.download_page = std::move(download_page);
  u.kit_ready = false;
  u.phase_before_check = UpdatePhase::idle;
}

namespace {

// A check overwrites the phase, so it may not begin during a download, with a package ready or
// while an installation waits or runs; `disabled` refuses it too.
bool can_check(UpdatePhase p) {
  return p == UpdatePhase::idle || p == UpdatePhase::up_to_date || p == UpdatePhase::available ||
         p == UpdatePhase::error;
}

// `total` must not be zero; the caller tests that. 150 of 300 gives 15000 / 300 = 50, and a
// `received` beyond `total` is capped, so it gives 100.
std::uint8_t percent(std::uint64_t received, std::uint64_t total) {
  const std::uint64_t got = std::min(received, total);
  // got * 100 overflows only for sizes no package has; divide first then.
  if (got > std::numeric_limits<std::uint64_t>::max() / 100) return static_cast<std::uint8_t>(got / (total / 100));
  return static_cast<std::uint8_t>(got * 100 / total);
}

UpdateOutcome apply(Updates& u, const UpdateEvent& e) {
  UpdaterStatus& st = u.status;
  UpdateOutcome out;
  switch (e.kind) {
    case UpdateEventKind::check_start:
      if (!can_check(st.phase)) return out;
      // Kept so that a failed periodic check can put the earlier phase back.
      u.phase_before_check = st.phase;
      st.phase = UpdatePhase::checking;
      st.error.reset();
      return out;
    case UpdateEventKind::check_none:
      if (st.phase != UpdatePhase::checking) return out;
      st.phase = UpdatePhase::up_to_date;
      st.update.reset();
      st.checked_at = e.now_ms;
      u.kit_ready = false;
      return out;
    case UpdateEventKind::check_found:
      if (st.phase != UpdatePhase::checking || !e.info) return out;
      // The package on disk is the one of the version offered so far.
      if (u.kit_ready && (!st.update || st.update->version != e.info->version)) u.kit_ready = false;
      st.update = e.info;
      st.checked_at = e.now_ms;
      if (u.kit_ready) {
        st.phase = UpdatePhase::ready;
        // A request made earlier still counts: with the package already on disk, the installation
        // can start at once.
        out.start_install = st.install_requested;
      } else {
        st.phase = UpdatePhase::available;
        out.start_download = st.self_install;
      }
      return out;
    case UpdateEventKind::check_failed:
      if (st.phase != UpdatePhase::checking) return out;
      // Only a check the user asked for shows its failure; a periodic one quietly returns to, say,
      // `available`.
      if (e.by_command) {
        st.phase = UpdatePhase::error;
        st.error = e.message;
      } else {
        st.phase = u.phase_before_check;
      }
      return out;
    case UpdateEventKind::download_start:
      // The ask is used up here, so a second download task can tell that it has already been
      // taken.
      u.download_asked = false;
      st.phase = UpdatePhase::downloading;
      st.progress = 0;
      st.error.reset();
      return out;
    case UpdateEventKind::download_progress:
      if (st.phase != UpdatePhase::downloading) return out;
      if (e.total && *e.total > 0) st.progress = percent(e.received, *e.total);
      else st.progress.reset();
      return out;
    case UpdateEventKind::download_done:
      if (st.phase != UpdatePhase::downloading) return out;
      st.phase = UpdatePhase::ready;
      st.progress.reset();
      u.kit_ready = true;
      out.start_install = st.install_requested;
      return out;
    case UpdateEventKind::download_failed:
      if (st.phase != UpdatePhase::downloading) return out;
      st.progress.reset();
      // The failure is shown only if an installation was waiting for this download; otherwise the
      // update is simply on offer again.
      if (st.install_requested) {
        st.phase = UpdatePhase::error;
        st.error = e.message;
        st.install_requested = false;
      } else {
        st.phase = UpdatePhase::available;
      }
      return out;
    case UpdateEventKind::install_command:
      if (!st.self_install || !st.update) return out;
      if (st.phase == UpdatePhase::available || st.phase == UpdatePhase::error) {
        st.install_requested = true;
        st.error.reset();
        if (u.kit_ready) {
          st.phase = UpdatePhase::ready;
          out.start_install = true;
        } else {
          out.start_download = true;
        }
      } else if (st.phase == UpdatePhase::downloading) {
        // Only noted for now: `download_done` reads the flag and starts the installation.
        st.install_requested = true;
      } else if (st.phase == UpdatePhase::ready) {
        st.install_requested = true;
        out.start_install = true;
      }
      return out;
    case UpdateEventKind::install_waiting:
      st.phase = UpdatePhase::waiting_for_calls;
      st.active_calls = e.live_calls;
      return out;
    case UpdateEventKind::install_begin:
      // `later_command` may have withdrawn the request in the meantime; the phase then stays as it
      // is instead of turning to `installing`.
      if (!st.install_requested) return out;
      st.phase = UpdatePhase::installing;
      st.active_calls = 0;
      return out;
    case UpdateEventKind::install_failed:
      st.phase = UpdatePhase::error;
      st.error = e.message;
      st.install_requested = false;
      st.active_calls = 0;
      // The next install command has to download the package again.
      u.kit_ready = false;
      return out;
    case UpdateEventKind::later_command:
      commands::update_later_apply(st);
      return out;
  }
  return out;
}

}  // namespace

UpdateOutcome update_apply(Updates& updates, const UpdateEvent& event) {
  const UpdaterStatus before = updates.status;
  UpdateOutcome out = apply(updates, event);
  if (out.start_download) updates.download_asked = true;
  // Progress events that round to the same percent count as no change: 500 and then 505 of 1000
  // both give 50.
  out.changed = !(before == updates.status);
  return out;
}

}  // namespace corvane
