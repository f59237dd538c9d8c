/*
 * Answers the interface's questions about calls, callers, statistics and numbers, and writes the
 * CSV export. Each command has two layers: a registered cmd_ function refuses a missing
 * application state, then hands over to a body that takes the state by reference and can also be
 * called directly. A body reads from the store, and a failed read is returned at once through
 * CV_TRY or CV_CHECK. Full call records then pass through engine::call_to_view with the settings
 * before they leave, while the revealed number deliberately bypasses that step.
 */
#include "commands/calls/calls.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "commands/calls/csv.hpp"
#include "db/agent_stats.hpp"
#include "db/callers.hpp"
#include "db/calls.hpp"
#include "db/dashboard.hpp"
#include "db/numbers.hpp"
#include "db/turns.hpp"
#include "engine/after_call/store.hpp"
#include "engine/util.hpp"
#include "app/commands/command_table.hpp"
#include "util/datetime.hpp"
#include "util/mask.hpp"

namespace corvane::commands {

namespace {

// The latest after-call run and whether a manual run may start, from the
// after-call journal and queue.
db::AfterCallReads after_call_reads() { return engine::after_call_detail_reads(); }

// Takes the list by value and moves each record through the view and back into its place, so the
// order and number of calls stay as the store returned them.
std::vector<CallRecord> views_of(std::vector<CallRecord> calls, const Settings& settings) {
  for (auto& c : calls) c = engine::call_to_view(std::move(c), settings);
  return calls;
}

}  // namespace

Result<CallPage> call_list(const AppState& state, const CallFilter& filter) {
  // One copy of the settings serves the whole answer, so a change made meanwhile cannot leave some
  // calls of a page shown one way and the rest another.
  const Settings settings = app_state_settings(state);
  CV_TRY(page, db::db_calls_page(app_state_reads(state), filter));
  page.items = views_of(std::move(page.items), settings);
  return page;
}

Result<CallGroupPage> call_groups(const AppState& state, const CallFilter& filter, CallerSort sort) {
  const Settings settings = app_state_settings(state);
  CV_TRY(page, db::db_call_groups(app_state_reads(state), filter, sort));
  // A group's `last` is a call record of its own and needs the same view as the calls of the plain
  // list; without this step it would go out as stored.
  for (auto& g : page.items) g.last = engine::call_to_view(std::move(g.last), settings);
  return page;
}

Result<CallDetail> call_get(const AppState& state, std::string_view id) {
  const Settings settings = app_state_settings(state);
  // The after-call readers are handed to the store function, which lets one read put the
  // after-call information together with the rest of the detail.
  CV_TRY(detail, db::db_call_detail(app_state_reads(state), id, after_call_reads()));
  detail.call = engine::call_to_view(std::move(detail.call), settings);
  return detail;
}

// Takes no settings and does not call call_to_view, because the view could mask the very number
// being asked for. Only the number leaves; the rest of the record is discarded.
Result<std::optional<std::string>> call_reveal_number(const AppState& state, std::string_view id) {
  CV_TRY(call, db::db_call_get(app_state_reads(state), id));
  return std::move(call.from_number);
}

Result<CallerHistory> call_caller_history(const AppState& state, std::string_view call_id,
                                          const std::optional<CallFilter>& filter,
                                          std::optional<std::uint32_t> page,
                                          std::optional<std::uint32_t> page_size) {
  const Settings settings = app_state_settings(state);
  CV_TRY(history, db::db_call_caller_history(app_state_reads(state), call_id, filter, page, page_size));
  // The number at the head of the history is separate from the call records, so the view applied
  // to the calls below does not reach it. It is masked by hand under the same setting, and a
  // history without a number is left alone.
  if (settings.mask_numbers && history.number) history.number = phone_mask(*history.number);
  history.calls.items = views_of(std::move(history.calls.items), settings);
  return history;
}

Result<std::vector<CallerInfo>> call_caller_info(const AppState& state, const std::vector<std::string>& ids) {
  return db::db_call_caller_info(app_state_reads(state), ids);
}

Result<DashboardStats> dashboard_stats(const AppState& state, std::int64_t day_start_ms,
                                       std::int64_t month_start_ms) {
  return db::db_dashboard_stats(app_state_reads(state), day_start_ms, month_start_ms);
}

// The zone and the present time are parameters, so the same data gives the same figures for a
// fixed moment. The retention setting is passed along to the store as well.
Result<AgentStats> agent_stats(const AppState& state, std::string_view agent_id, StatsPeriod period,
                               const AppTimeZone& tz, std::int64_t now_ms) {
  const Settings settings = app_state_settings(state);
  return db::db_agent_stats_at(app_state_reads(state), agent_id, period, settings.retention_days, tz, now_ms);
}

Result<std::vector<numbers::NumberRecord>> number_list(const AppState& state) {
  return db::db_numbers_list(app_state_reads(state));
}

// Works in two phases: every selected call is first turned into a row in memory, then the file is
// written. Memory use therefore grows with the size of the selection.
Result<std::uint32_t> call_export_csv(const AppState& state, const CallFilter& filter, const std::string& path,
                                      std::int32_t tz_offset_min) {
  const Settings settings = app_state_settings(state);
  // The lock is held only while the calls are read; the file is written after.
  std::vector<CsvCall> rows;
  // The callback runs once per call and always returns success, so it does not itself stop the
  // read. Rows are built from the viewed record, which makes the export follow the same masking
  // setting as the lists.
  CV_CHECK(db::db_calls_export_each(app_state_reads(state), filter,
                                    [&](CallRecord call, std::optional<std::uint64_t> caller_calls) -> Status {
                                      rows.push_back(csv_call_of(engine::call_to_view(std::move(call), settings),
                                                                 caller_calls));
                                      return {};
                                    }));
  // Created only after the read has succeeded, so a failed database read leaves a file already at
  // `path` untouched.
  CV_TRY(file, CsvFile::create(path));
  CV_CHECK(calls_csv_write(file, rows, tz_offset_min));
  // Closing can still report a write error, so it is checked before the count is returned as a
  // success.
  if (auto ec = file.close()) return app_error_from_io(ec);
  // A count too large for 32 bits is reported as 4294967295. A bare cast would wrap, turning
  // 4294967296 rows into 0.
  return static_cast<std::uint32_t>(std::min<std::size_t>(rows.size(), std::numeric_limits<std::uint32_t>::max()));
}

namespace {

// The common refusal of the cmd_ functions below. Each tests app.state before dereferencing it,
// since a null state would otherwise be undefined behaviour.
AppError state_missing() { return app_error_new(codes::internal, "application state missing"); }

// The registered bodies: arguments read by the command table, run on the
// blocking pool.
Result<CallPage> cmd_call_list(const App& app, CallFilter filter) {
  if (!app.state) return state_missing();
  return call_list(*app.state, filter);
}

Result<CallGroupPage> cmd_call_groups(const App& app, CallFilter filter, CallerSort sort) {
  if (!app.state) return state_missing();
  return call_groups(*app.state, filter, sort);
}

Result<CallDetail> cmd_call_get(const App& app, std::string id) {
  if (!app.state) return state_missing();
  return call_get(*app.state, id);
}

Result<std::optional<std::string>> cmd_call_reveal_number(const App& app, std::string id) {
  if (!app.state) return state_missing();
  return call_reveal_number(*app.state, id);
}

// Arguments are owned values here, while the body takes views and references; they stay valid
// because the body finishes before this function returns.
Result<CallerHistory> cmd_call_caller_history(const App& app, std::string call_id, std::optional<CallFilter> filter,
                                              std::optional<std::uint32_t> page,
                                              std::optional<std::uint32_t> page_size) {
  if (!app.state) return state_missing();
  return call_caller_history(*app.state, call_id, filter, page, page_size);
}

Result<std::vector<CallerInfo>> cmd_call_caller_info(const App& app, std::vector<std::string> ids) {
  if (!app.state) return state_missing();
  return call_caller_info(*app.state, ids);
}

Result<DashboardStats> cmd_dashboard_stats(const App& app, std::int64_t day_start_ms, std::int64_t month_start_ms) {
  if (!app.state) return state_missing();
  return dashboard_stats(*app.state, day_start_ms, month_start_ms);
}

Result<AgentStats> cmd_agent_stats(const App& app, std::string agent_id, StatsPeriod period) {
  if (!app.state) return state_missing();
  // The present zone and time are read at this outer layer, which keeps the clock out of
  // agent_stats.
  return agent_stats(*app.state, agent_id, period, timezone_current(), now_ms());
}

Result<std::vector<numbers::NumberRecord>> cmd_number_list(const App& app) {
  if (!app.state) return state_missing();
  return number_list(*app.state);
}

Result<std::uint32_t> cmd_call_export_csv(const App& app, CallFilter filter, std::string path,
                                          std::int32_t tz_offset_min) {
  if (!app.state) return state_missing();
  return call_export_csv(*app.state, filter, path, tz_offset_min);
}

// These static objects register the commands while the program is loading. The string is the name
// a command is called by, so renaming a function leaves callers unaffected, but changing the
// string breaks them.
const CommandRegistration reg_list{"call_list", &cmd_call_list};
const CommandRegistration reg_groups{"call_groups", &cmd_call_groups};
const CommandRegistration reg_get{"call_get", &cmd_call_get};
const CommandRegistration reg_reveal{"call_reveal_number", &cmd_call_reveal_number};
const CommandRegistration reg_history{"call_caller_history", &cmd_call_caller_history};
const CommandRegistration reg_info{"call_caller_info", &cmd_call_caller_info};
const CommandRegistration reg_dashboard{"dashboard_stats", &cmd_dashboard_stats};
const CommandRegistration reg_agent_stats{"agent_stats", &cmd_agent_stats};
const CommandRegistration reg_numbers{"number_list", &cmd_number_list};
const CommandRegistration reg_export{"call_export_csv", &cmd_call_export_csv};

}  // namespace

}  // namespace corvane::commands
