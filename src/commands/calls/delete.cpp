/*
 * Deletes calls chosen by id or by selection, previews such a deletion and discards test calls.
 * Database rows go first, and what the store reports as purged then drives the removal of files,
 * so a failed store step leaves the files alone. The plain functions do the work; the cmd_
 * wrappers check that the application state exists before using it. Deletion by selection runs as
 * a blocking job awaited by a coroutine, with its progress thinned by DeleteProgressThrottle.
 */
#include "commands/calls/delete.hpp"

#include <exception>
#include <optional>

#include "db/calls.hpp"
#include "db/calls_delete.hpp"
#include "db/calls_list.hpp"
#include "i18n/text.hpp"
#include "app/commands/async_command.hpp"
#include "app/commands/command_table.hpp"
#include "app/events.hpp"
#include "base/log.hpp"
#include "runtime/runtime.hpp"

namespace corvane::commands {

namespace texts {
CORVANE_TEXT(kCallDeleteLive, "calls.delete_live", "Un apel aflat în desfășurare nu poate fi șters.",
             "A call in progress can't be deleted.", "Una chiamata in corso non può essere eliminata.",
             "Una llamada en curso no se puede eliminar.");
CORVANE_TEXT(kCallDeleteStopped, "calls.delete_stopped", "ștergerea s-a oprit: {}", "deletion stopped: {}",
             "l'eliminazione si è interrotta: {}", "la eliminación se ha interrumpido: {}");
}  // namespace texts

namespace {

constexpr auto kProgressGap = std::chrono::milliseconds(100);

// For deletions by id, which report no progress.
void no_progress(std::uint64_t, std::uint64_t) {}

}  // namespace

// The filter is compared with a default one that borrows its page and page size, so whatever else
// equality covers counts as a criterion. A selection that isn't a filter gives false.
bool call_selection_is_everything(const CallSelection& selection) {
  const auto* f = std::get_if<CallSelectionFilter>(&selection.v);
  if (!f) return false;
  CallFilter bare;
  bare.page = f->filter.page;
  bare.page_size = f->filter.page_size;
  return f->filter == bare;
}

// A store error returns before any file is touched. The sweep for orphans comes after the purged
// calls' recordings, and its files and bytes are added to the same totals.
Result<CallDeleteResult> call_history_purge(const AppState& state, const CallSelection& selection,
                                            const retention::DeleteProgress& progress) {
  CV_TRY(purged, db::db_calls_delete_select(*state.db, selection));
  retention::FilesRemoved files = retention::retention_delete_recordings(state, purged, progress);
  if (call_selection_is_everything(selection)) {
    const retention::FilesRemoved orphans = retention::recordings_sweep_orphans(state);
    files.files += orphans.files;
    files.bytes += orphans.bytes;
  }
  if (!purged.ids.empty())
    log::info("commands/calls", "istoric: {} apeluri șterse la cererea utilizatorului", purged.ids.size());
  return CallDeleteResult{purged.ids.size(), static_cast<std::uint64_t>(purged.live_skipped), files.files,
                          files.bytes};
}

// last_ calls the member now_, since the parameter has been moved from by then. This relies on
// now_ being declared before last_ in the class.
DeleteProgressThrottle::DeleteProgressThrottle(std::function<void(std::uint64_t, std::uint64_t)> emit, Clock now)
    : emit_(std::move(emit)), now_(std::move(now)), last_(now_()) {}

void DeleteProgressThrottle::operator()(std::uint64_t done, std::uint64_t total) {
  const auto at = now_();
  // The gap is first measured from construction: reports at 40 ms and 120 ms drop the first and
  // send the second, and the next may go at 220 ms. Dropped reports don't move last_, so a steady
  // stream can't hold back progress forever.
  if (done != total && at - last_ < kProgressGap) return;
  last_ = at;
  emit_(done, total);
}

Result<CallDeletePreview> call_delete_preview(const AppState& state, const CallSelection& selection) {
  CV_TRY(counts, db::db_call_delete_preview(*state.db, selection));
  const auto [recordings, bytes] = retention::calls_recordings_size(state.dirs.recordings, counts.rows);
  return CallDeletePreview{counts.calls, counts.tests, recordings, bytes, counts.live_skipped, counts.people};
}

Result<std::uint32_t> call_delete(const App& app, const std::vector<std::string>& ids) {
  const AppState& state = *app.state;
  bool live = false;
  // All ids are looked up before anything is deleted, so a refusal leaves the whole list in place.
  for (const auto& id : ids) {
    CV_TRY(call, db::db_call_get(*state.db, id));
    if (call.status == CallStatus::live) live = true;
  }
  if (live) return app_error_invalid_input(i18n::tr(texts::kCallDeleteLive));
  CV_TRY(purged, db::db_calls_delete(*state.db, ids));
  retention::retention_delete_recordings(state, purged, no_progress);
  events_emit_data_changed(app, DataEntity::calls, std::nullopt);
  return static_cast<std::uint32_t>(purged.ids.size());
}

Result<std::uint32_t> call_test_discard(const App& app, const std::vector<std::string>& ids) {
  CV_TRY(count, retention::calls_discard_tests(*app.state, ids));
  // Announced only when something was discarded, unlike call_delete, which announces after each
  // successful store step.
  if (count > 0) events_emit_data_changed(app, DataEntity::calls, std::nullopt);
  return static_cast<std::uint32_t>(count);
}

namespace {

AppError state_missing() { return app_error_new(codes::internal, "application state missing"); }

Result<std::uint32_t> cmd_call_delete(const App& app, std::vector<std::string> ids) {
  if (!app.state) return state_missing();
  return call_delete(app, ids);
}

Result<CallDeletePreview> cmd_call_delete_preview(const App& app, CallSelection selection) {
  if (!app.state) return state_missing();
  return call_delete_preview(*app.state, selection);
}

Result<std::uint32_t> cmd_call_test_discard(const App& app, std::vector<std::string> ids) {
  if (!app.state) return state_missing();
  return call_test_discard(app, ids);
}

// The application is taken by value so the coroutine frame keeps its own copy across the
// suspension. The runtime is only referenced and must outlive the wait.
boost::asio::awaitable<Result<CallDeleteResult>> cmd_call_delete_where(App app, runtime::Runtime& rt,
                                                                      CallSelection selection) {
  if (!app.state) co_return state_missing();
  auto progress = std::make_shared<DeleteProgressThrottle>(
      [app](std::uint64_t done, std::uint64_t total) {
        events_emit_calls_delete_progress(app, CallsDeleteProgress{done, total});
      },
      [] { return std::chrono::steady_clock::now(); });
  // Stays empty only when the job threw; an ordinary error from the purge is a value in here and
  // is returned as it is.
  std::optional<Result<CallDeleteResult>> result;
  std::string failure;
  try {
    // The job holds its own share of the state and the throttle and a copy of the selection, so it
    // doesn't depend on the coroutine's locals.
    auto job = rt.spawn_blocking([state = app.state, selection, progress] {
      return call_history_purge(*state, selection, [&](std::uint64_t d, std::uint64_t t) { (*progress)(d, t); });
    });
    result.emplace(co_await std::move(job));
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  if (!result) co_return app_error_new(codes::internal, i18n::tr(texts::kCallDeleteStopped, failure));
  if (*result) events_emit_data_changed(app, DataEntity::calls, std::nullopt);
  co_return std::move(*result);
}

const CommandRegistration reg_delete{"call_delete", &cmd_call_delete};
const CommandRegistration reg_preview{"call_delete_preview", &cmd_call_delete_preview};
const CommandRegistration reg_discard{"call_test_discard", &cmd_call_test_discard};
const AsyncCommandRegistration reg_where{"call_delete_where", &cmd_call_delete_where};

}  // namespace

}  // namespace corvane::commands
