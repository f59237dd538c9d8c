#include "models/results/updater.hpp"

#include <algorithm>

namespace corvane {

UpdaterState updater_initial(std::string current_version, bool configured, bool self_install,
                             std::string download_page) {
  UpdaterState s;
  s.status.current_version = std::move(current_version);
  s.status.phase = configured ? UpdatePhase::idle : UpdatePhase::disabled;
  s.status.self_install = self_install;
  s.status.download_page = std::move(download_page);
  return s;
}

namespace {

bool package_ready(const UpdaterState& s) {
  return s.status.update && s.downloaded_version && *s.downloaded_version == s.status.update->version;
}

UpdateOutcome apply(UpdaterState& s, const UpdateEvent& e) {
  UpdaterStatus& st = s.status;
  UpdateOutcome out;
  switch (e.kind) {
    case UpdateEventKind::check_start:
      if (st.phase != UpdatePhase::idle && st.phase != UpdatePhase::up_to_date &&
          st.phase != UpdatePhase::available && st.phase != UpdatePhase::error)
        return out;
      s.check_from = st.phase;
      s.check_by_command = e.by_command;
      st.phase = UpdatePhase::checking;
      st.error.reset();
      return out;
    case UpdateEventKind::check_none:
      if (st.phase != UpdatePhase::checking) return out;
      st.phase = UpdatePhase::up_to_date;
      st.update.reset();
      st.checked_at = e.now_ms;
      s.downloaded_version.reset();
      return out;
    case UpdateEventKind::check_found:
      if (st.phase != UpdatePhase::checking || !e.info) return out;
      st.update = e.info;
      st.checked_at = e.now_ms;
      if (s.downloaded_version && *s.downloaded_version != e.info->version) s.downloaded_version.reset();
      if (package_ready(s)) {
        st.phase = UpdatePhase::ready;
        out.start_install = st.install_requested;
      } else {
        st.phase = UpdatePhase::available;
        out.start_download = st.self_install;
      }
      return out;
    case UpdateEventKind::check_failed:
      if (st.phase != UpdatePhase::checking) return out;
      if (s.check_by_command) {
        st.phase = UpdatePhase::error;
        st.error = e.message;
      } else {
        st.phase = s.check_from;
      }
      return out;
    case UpdateEventKind::download_start:
      st.phase = UpdatePhase::downloading;
      st.progress = 0;
      st.error.reset();
      return out;
    case UpdateEventKind::download_progress: {
      if (st.phase != UpdatePhase::downloading) return out;
      std::optional<std::uint8_t> pct;
      if (e.total && *e.total > 0) {
        const std::uint64_t got = std::min(e.received, *e.total);
        // got * 100 cannot overflow for any real package size; divide first when huge.
        pct = static_cast<std::uint8_t>(got > UINT64_MAX / 100 ? got / (*e.total / 100) : got * 100 / *e.total);
      }
      st.progress = pct;
      return out;
    }
    case UpdateEventKind::download_done:
      if (st.phase != UpdatePhase::downloading) return out;
      st.phase = UpdatePhase::ready;
      st.progress.reset();
      if (st.update) s.downloaded_version = st.update->version;
      out.start_install = st.install_requested;
      return out;
    case UpdateEventKind::download_failed:
      if (st.phase != UpdatePhase::downloading) return out;
      st.progress.reset();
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
        if (package_ready(s)) {
          st.phase = UpdatePhase::ready;
          out.start_install = true;
        } else {
          out.start_download = true;
        }
      } else if (st.phase == UpdatePhase::downloading) {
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
      if (!st.install_requested) return out;
      st.phase = UpdatePhase::installing;
      st.active_calls = 0;
      return out;
    case UpdateEventKind::install_failed:
      st.phase = UpdatePhase::error;
      st.error = e.message;
      st.install_requested = false;
      st.active_calls = 0;
      s.downloaded_version.reset();
      return out;
    case UpdateEventKind::later_command:
      if (st.phase == UpdatePhase::installing) return out;
      st.install_requested = false;
      if (st.phase == UpdatePhase::waiting_for_calls) {
        st.phase = UpdatePhase::ready;
        st.active_calls = 0;
      }
      return out;
  }
  return out;
}

}  // namespace

UpdateOutcome update_apply(UpdaterState& state, const UpdateEvent& event) {
  const UpdaterStatus before = state.status;
  UpdateOutcome out = apply(state, event);
  out.changed = !(before == state.status);
  return out;
}

}  // namespace corvane
