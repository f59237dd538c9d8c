/*
 * Collects the calls to delete from several selections into one db::DeletedCalls, so that the file
 * and log work runs once a pass, after the last selection. An agent with a period of its own is
 * handled by that period alone; the global period takes the rest, and the test-call rule comes
 * last. The periodic task and the settings reaction both enter through pass_of_app, and the
 * initialiser at the end of the file hooks them in.
 */
#include "retention/pass.hpp"

#include <algorithm>
#include <exception>

#include "app/settings_change.hpp"
#include "db/agents.hpp"
#include "db/carrier_call_sids.hpp"
#include "db/calls_delete.hpp"
#include "db/sequences.hpp"
#include "app/events.hpp"
#include "base/log.hpp"
#include "retention/files.hpp"
#include "runtime/interval.hpp"
#include "runtime/runtime.hpp"
#include "startup/startup_hooks.hpp"

namespace corvane::retention {

namespace {

constexpr std::string_view kModule = "retention";

// Moves the strings out, so `more` is spent afterwards. Duplicates are not removed here.
void append(db::DeletedCalls& into, db::DeletedCalls&& more) {
  into.ids.insert(into.ids.end(), std::make_move_iterator(more.ids.begin()), std::make_move_iterator(more.ids.end()));
  into.recording_paths.insert(into.recording_paths.end(), std::make_move_iterator(more.recording_paths.begin()),
                              std::make_move_iterator(more.recording_paths.end()));
  into.live_skipped += more.live_skipped;
}

Result<std::uint64_t> pass_of_app(const App& app) {
  if (!app.state) return app_error_new(codes::internal, "application state missing");
  return retention_pass(*app.state);
}

}  // namespace

// The cast drops the part below a millisecond: 1,500,900 µs gives 1500.
std::int64_t retention_now_ms(runtime::WallTime wall) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

Result<std::uint64_t> retention_pass(const AppState& state, std::int64_t now) {
  // A copy, so one pass applies the same limits from start to end.
  const Settings settings = app_state_settings(state);
  CV_TRY(agents, db::db_agents_list(*state.db));
  db::DeletedCalls purged;
  std::vector<std::string> excluded;
  // The longest any call is kept (0: for ever): the carrier call ids
  // answered are kept as long, so that no copy of a webhook whose call may
  // still be stored is answered afresh.
  std::uint32_t longest = settings.retention_days;
  for (const AgentRecord& agent : agents) {
    const auto days = agent.input.privacy.retention_days;
    // No value leaves the agent to the global period; a value of 0 means keep for ever.
    if (!days) continue;
    // Once 0, it stays 0, since a plain max would lose "for ever". Global 30 with agents at 90 and
    // 7 gives 90; another agent at 0 gives 0.
    if (longest != 0) longest = *days == 0 ? 0 : std::max(longest, *days);
    // Comes before the test for 0: an agent that keeps its calls for ever must also be excluded,
    // or the global purge would take them.
    excluded.push_back(agent.id);
    if (*days == 0) continue;
    CV_TRY(gone, db::db_calls_purge_select(*state.db, now - static_cast<std::int64_t>(*days) * db::kDayMs,
                                           db::PurgeAgent{agent.id}));
    append(purged, std::move(gone));
  }
  if (settings.retention_days != 0) {
    CV_TRY(gone, db::db_calls_purge_select(*state.db,
                                           now - static_cast<std::int64_t>(settings.retention_days) * db::kDayMs,
                                           db::PurgeExcept{excluded}));
    append(purged, std::move(gone));
  }
  if (longest != 0) {
    // A failure costs only a few rows kept longer: the calls still go.
    auto pruned = db::carrier_call_sids_prune(*state.db, now - static_cast<std::int64_t>(longest) * db::kDayMs);
    if (!pruned) log::warn(kModule, "retenție: {}", pruned.error().text());
  }
  CV_TRY(since, db::db_tests_since_get_or_init(*state.db, now));
  // Runs even when every period is 0, as tests follow their own setting.
  CV_TRY(tests, db::db_calls_purge_tests(*state.db, settings.test_retention, since, now));
  append(purged, std::move(tests));
  if (!purged.ids.empty()) {
    retention_delete_recordings(state, purged, [](std::uint64_t, std::uint64_t) {});
    log::info(kModule, "retenție: {} apeluri vechi șterse", purged.ids.size());
  }
  return static_cast<std::uint64_t>(purged.ids.size());
}

Result<std::uint64_t> retention_pass(const AppState& state) {
  return retention_pass(state, retention_now_ms(runtime::system_clock().wall_now()));
}

// `app` is taken by value because the coroutine outlives the caller's handle; `rt` and `clock` are
// references and must outlive the task.
boost::asio::awaitable<void> retention_task(App app, runtime::Runtime& rt, runtime::Clock& clock) {
  runtime::Interval ticks(clock, kRetentionPeriod);
  for (;;) {
    co_await ticks.tick();
    // Stays empty when the job threw, which keeps that case apart from a pass that returned an
    // error.
    std::optional<Result<std::uint64_t>> result;
    try {
      auto job = rt.spawn_blocking([app] { return pass_of_app(app); });
      result.emplace(co_await std::move(job));
    } catch (const boost::system::system_error& e) {
      // Cancellation has to leave the loop, or the task could not be stopped.
      if (e.code() == boost::asio::error::operation_aborted) throw;
    } catch (const std::exception&) {
      // The worker failed while running the pass: the next tick tries again.
    }
    if (!result) continue;
    if (!*result) {
      log::warn(kModule, "retenție: {}", result->error().text());
    } else if (**result > 0) {
      events_emit_data_changed(app, DataEntity::calls, std::nullopt);
    }
  }
}

void retention_start(const App& app) {
  if (!app.runtime) return;
  runtime::Runtime& rt = *app.runtime;
  rt.spawn(retention_task(app, rt, runtime::system_clock())).detach();
}

namespace {

// Only the initialiser's side effect matters; the value is not read.
const bool registered = [] {
  startup::startup_hooks_edit([](startup::StartupHooks& h) { h.retention_start = retention_start; });
  settings_reactions_edit([](SettingsReactions& r) { r.retention_pass = pass_of_app; });
  return true;
}();

}  // namespace

}  // namespace corvane::retention
