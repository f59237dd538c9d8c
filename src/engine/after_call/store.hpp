#pragma once
// The after-call journal: runs, their tool steps and model rounds in three
// tables, and the operations that create, advance, finish and read them. A
// run in state `pending` is queued work that survives a restart.
//
// Every operation runs on the caller's connection, already locked; none
// opens a transaction. Guards that must not race (one automatic run per
// call, one open manual run, start only from `pending`, finish and skip only
// from `running`) sit inside single statements, so two callers racing for
// the same transition cannot both make it. An update that matches no row is
// not an error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.hpp"
#include "db/turns.hpp"
#include "i18n/text.hpp"
#include "models/after_call/after_call_records.hpp"
#include "models/agent/agent_input.hpp"
#include "models/call/call_detail.hpp"
#include "models/enums.hpp"

namespace corvane::engine {

extern const i18n::Text kAfterCallRoundUnfinished;

// One row of `after_call_runs` as the run core and the call detail read it.
// The call detail's fields come first (`tools_offered` holds the names of
// the offered tools); `steps` is empty as read and filled by
// after_call_latest_run_with_steps.
struct AfterCallRunRow : AfterCallRun {
  std::optional<AgentInput> agent;  // the snapshot taken at creation; none when unreadable
  std::optional<std::string> agent_id;
  bool manual = false;
  bool operator==(const AfterCallRunRow&) const = default;
};

// What finishing a run writes.
struct AfterCallRunResult {
  std::string call_id;
  std::uint32_t run = 0;
  RunStatus status = RunStatus::done;  // done or error
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> answer;
  std::optional<std::string> error;
  std::optional<std::int64_t> finished_at;
  std::optional<std::int64_t> duration_ms;
  std::optional<double> cost_usd;
  std::optional<std::uint32_t> input_tokens;
  std::optional<std::uint32_t> output_tokens;
};

// The column lists of the three readers, in reader order.
extern const std::string_view kAfterCallRunColumns;
extern const std::string_view kAfterCallStepColumns;
extern const std::string_view kAfterCallRoundColumns;

Result<AfterCallRunRow> after_call_run_from_row(const db::Row& row);
Result<after_call::AfterCallStep> after_call_step_from_row(const db::Row& row);
Result<after_call::AfterCallRound> after_call_round_from_row(const db::Row& row);

// --- creating runs -----------------------------------------------------------

// Run 1, `pending`, only when the call has no run yet.
Result<bool> after_call_run_queue_auto(db::Connection& conn, std::string_view call_id, const AgentInput& agent);
// Run 1, `skipped` with its reason, only when the call has no run yet.
Result<bool> after_call_run_insert_skipped(db::Connection& conn, std::string_view call_id, SkipReason reason,
                                           const AgentInput& agent, std::string_view error,
                                           std::string_view instructions);
// The next run number, `pending` and manual, only while no run of the call
// is `pending` or `running`; a call without runs gets run 1.
Result<bool> after_call_run_queue_manual(db::Connection& conn, std::string_view call_id, const AgentInput& agent);

// --- advancing and finishing -------------------------------------------------

// pending → running; false when the call has no pending run.
Result<bool> after_call_run_start(db::Connection& conn, std::string_view call_id, bool dry);
// The offer as the model received it (texts already shortened by the caller).
Status after_call_run_record_offer(db::Connection& conn, std::string_view call_id, std::uint32_t run,
                                   const std::optional<std::string>& provider,
                                   const std::optional<std::string>& model, std::string_view instructions,
                                   const std::vector<after_call::AfterCallToolInfo>& tools,
                                   std::string_view prompt_system, std::string_view prompt_user,
                                   const std::vector<std::string>& warnings);
// The run goes on without tools: `tools` becomes '[]'.
Status after_call_run_record_no_tools(db::Connection& conn, std::string_view call_id, std::uint32_t run,
                                      std::string_view instructions, const std::vector<std::string>& warnings);
// running → skipped, for the call's running run.
Status after_call_run_skip_running(db::Connection& conn, std::string_view call_id, SkipReason reason,
                                   std::string_view error);
// Closes the run's running steps (`unknown`) and open rounds, then
// running → done/error. A run no longer running keeps its row. The first
// failing statement is the result; those before it stay applied.
Status after_call_run_finish(db::Connection& conn, const AfterCallRunResult& result, std::optional<RunLimit> limit);

// --- steps -------------------------------------------------------------------

Status after_call_step_insert(db::Connection& conn, std::string_view call_id, std::uint32_t run,
                              const std::optional<std::string>& server_id, const after_call::AfterCallStep& step);
// running → the outcome, finished now.
Status after_call_step_finish(db::Connection& conn, std::string_view call_id, std::uint32_t run, std::uint32_t idx,
                              StepStatus status, std::string_view result);

// --- rounds ------------------------------------------------------------------

// Opens round `idx` (a second start of the same idx replaces its row).
Status after_call_round_insert(db::Connection& conn, std::string_view call_id, std::uint32_t run, std::uint32_t idx,
                               std::int64_t started_at);
// Writes the finished round's values into its row.
Status after_call_round_update(db::Connection& conn, std::string_view call_id, std::uint32_t run,
                               const after_call::AfterCallRound& round);

// --- reading -----------------------------------------------------------------

// Call ids of the pending runs, oldest change first.
Result<std::vector<std::string>> after_call_runs_pending(db::Connection& conn);
// The call's highest run; none when it has no run.
Result<std::optional<AfterCallRunRow>> after_call_run_latest(db::Connection& conn, std::string_view call_id);
// The latest run with its steps, without the agent snapshot and agent id:
// the `after_call` of the call detail.
Result<std::optional<AfterCallRunRow>> after_call_latest_run_with_steps(db::Connection& conn,
                                                                         std::string_view call_id);
Result<std::vector<after_call::AfterCallStep>> after_call_steps_of_run(db::Connection& conn, std::string_view call_id,
                                                                       std::uint32_t run);
// Steps of earlier runs that called, or may have called, their tool.
Result<std::vector<after_call::AfterCallStep>> after_call_previous_steps(db::Connection& conn,
                                                                         std::string_view call_id, std::uint32_t run);
Result<std::vector<after_call::AfterCallRound>> after_call_rounds_of_run(db::Connection& conn,
                                                                         std::string_view call_id, std::uint32_t run);

// The call detail's after-call reads: the latest run with its steps, and
// whether a manual run may start (after_call_can_run).
db::AfterCallReads after_call_detail_reads();

}  // namespace corvane::engine
