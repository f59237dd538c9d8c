/*
 * Stores after-call runs with their tool steps and model rounds in SQLite and reads them back. A
 * run row starts as 'pending' from a queue function, or is written as 'skipped' at once; the start
 * claims it as 'running', the offer, rounds and steps are recorded while it works, and the finish
 * or a late skip closes it. The SQL conditions guard these changes of state, and the number of
 * changed rows tells the queue and start callers whether theirs took effect. Reads pair a fixed
 * column list with a row reader that goes by position.
 */
#include "engine/after_call/store.hpp"

#include <fmt/format.h>

#include "db/after_call_tool_lists.hpp"
#include "db/json_columns.hpp"
#include "engine/after_call/history.hpp"
#include "engine/after_call/queue.hpp"
#include "json/record.hpp"
#include "util/datetime.hpp"

namespace corvane::engine {

// Stands in as the error of a round still open when its run ends without an error of its own.
CORVANE_TEXT(kAfterCallRoundUnfinished, "engine/after_call.round_unfinished", "Răspuns neterminat.",
             "Unfinished answer.", "Risposta non terminata.", "Respuesta sin terminar.");

// The order is a contract with after_call_run_from_row, which reads positions 0 to 18; a column
// added in the middle shifts every later one. The tool list lives in its own table, so a subselect
// fetches it by the id kept on the run.
const std::string_view kAfterCallRunColumns =
    "call_id, run, status, dry, provider, model, answer, error, started_at, finished_at, duration_ms, cost_usd, "
    "input_tokens, output_tokens, agent, agent_id, (SELECT l.tools FROM after_call_tool_lists l WHERE l.id = "
    "after_call_runs.tool_list_id), warnings, manual";
// Read by position, 0 to 8, in after_call_step_from_row; change both together.
const std::string_view kAfterCallStepColumns =
    "idx, server_name, tool, args, status, result, started_at, finished_at, round";
// Read by position, 0 to 8, in after_call_round_from_row; change both together.
const std::string_view kAfterCallRoundColumns =
    "idx, started_at, finished_at, text, reasoning, reasoning_hidden, input_tokens, output_tokens, error";

namespace {

// Widens an unsigned count to the 64-bit integer bound to a statement. An empty value stays empty
// and is stored as NULL, so "not known" remains distinct from 0.
std::optional<std::int64_t> widen(const std::optional<std::uint32_t>& v) {
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

// Gives the JSON spelling of an enum value. The literals in the SQL here, such as 'pending' and
// 'running', must match these spellings, or rows written one way are not found the other way.
std::string enum_word(auto value) { return std::string(json::enum_text(value)); }

// The statement texts with their column lists, built once.
const std::string& run_latest_sql() {
  // The latest run is the one with the highest number, whatever its times or status.
  static const std::string s = fmt::format(
      "SELECT {} FROM after_call_runs WHERE call_id = ?1 ORDER BY run DESC LIMIT 1", kAfterCallRunColumns);
  return s;
}
const std::string& steps_of_run_sql() {
  static const std::string s =
      fmt::format("SELECT {} FROM after_call_steps WHERE call_id = ?1 AND run = ?2 ORDER BY idx", kAfterCallStepColumns);
  return s;
}
const std::string& previous_steps_sql() {
  // The bound on run is strict: for run 3 this yields steps of runs 1 and 2. Besides 'succeeded'
  // it takes 'unknown', the status after_call_run_finish gives a call whose outcome did not
  // arrive, since such a call may have taken effect.
  static const std::string s = fmt::format(
      "SELECT {} FROM after_call_steps WHERE call_id = ?1 AND run < ?2 AND status IN ('succeeded', 'unknown') "
      "ORDER BY run, idx",
      kAfterCallStepColumns);
  return s;
}
const std::string& rounds_of_run_sql() {
  static const std::string s = fmt::format(
      "SELECT {} FROM after_call_rounds WHERE call_id = ?1 AND run = ?2 ORDER BY idx", kAfterCallRoundColumns);
  return s;
}

}  // namespace

// Builds a run from one row of kAfterCallRunColumns. Columns read with the opt_ calls may be NULL
// and leave the field empty; a column that cannot be read ends the function with its error, so no
// half-filled run is returned. Steps are not part of the row and are attached separately.
Result<AfterCallRunRow> after_call_run_from_row(const db::Row& row) {
  AfterCallRunRow r;
  CV_TRY(call_id, row.text(0));
  r.call_id = std::move(call_id);
  CV_TRY(run, row.position(1));
  r.run = run;
  CV_TRY(status, db::enum_column<RunStatus>(row, 2));
  r.status = status;
  CV_TRY(dry, row.flag(3));
  r.dry = dry;
  CV_TRY(provider, row.opt_text(4));
  r.provider = std::move(provider);
  CV_TRY(model, row.opt_text(5));
  r.model = std::move(model);
  CV_TRY(answer, row.opt_text(6));
  r.answer = std::move(answer);
  CV_TRY(error, row.opt_text(7));
  r.error = std::move(error);
  CV_TRY(started_at, row.opt_integer(8));
  r.started_at = started_at;
  CV_TRY(finished_at, row.opt_integer(9));
  r.finished_at = finished_at;
  CV_TRY(duration_ms, row.opt_integer(10));
  r.duration_ms = duration_ms;
  CV_TRY(cost, row.opt_real(11));
  r.cost_usd = cost;
  CV_TRY(input_tokens, row.opt_position(12));
  r.input_tokens = input_tokens;
  CV_TRY(output_tokens, row.opt_position(13));
  r.output_tokens = output_tokens;
  CV_TRY(agent, row.opt_text(14));
  if (agent) r.agent = agent_input_from_json_text(std::move(*agent));
  CV_TRY(agent_id, row.opt_text(15));
  r.agent_id = std::move(agent_id);
  CV_TRY(tools, row.opt_text(16));
  // The subselect yields NULL when no stored list matches the run, so the parser is handed an
  // optional and not plain text.
  r.tools_offered = after_call::after_call_tool_names_from_column(tools);
  CV_TRY(warnings, row.opt_text(17));
  r.warnings = after_call::after_call_warnings_from_column(warnings);
  CV_TRY(manual, row.flag(18));
  r.manual = manual;
  return r;
}

// Builds a step from one row of kAfterCallStepColumns. A step that is still running has no result
// or finish time, and one stored without a round number reads back with an empty one.
Result<after_call::AfterCallStep> after_call_step_from_row(const db::Row& row) {
  after_call::AfterCallStep s;
  CV_TRY(idx, row.position(0));
  s.idx = idx;
  CV_TRY(server_name, row.text(1));
  s.server_name = std::move(server_name);
  CV_TRY(tool, row.text(2));
  s.tool = std::move(tool);
  CV_TRY(args, row.text(3));
  s.args = std::move(args);
  CV_TRY(status, db::enum_column<StepStatus>(row, 4));
  s.status = status;
  CV_TRY(result, row.opt_text(5));
  s.result = std::move(result);
  CV_TRY(started_at, row.integer(6));
  s.started_at = started_at;
  CV_TRY(finished_at, row.opt_integer(7));
  s.finished_at = finished_at;
  CV_TRY(round, row.opt_position(8));
  s.round = round;
  return s;
}

// Builds a round from one row of kAfterCallRoundColumns. The text is a required column while the
// reasoning is optional, so a round without reasoning reads back as empty and not as an empty
// string.
Result<after_call::AfterCallRound> after_call_round_from_row(const db::Row& row) {
  after_call::AfterCallRound r;
  CV_TRY(idx, row.position(0));
  r.idx = idx;
  CV_TRY(started_at, row.integer(1));
  r.started_at = started_at;
  CV_TRY(finished_at, row.opt_integer(2));
  r.finished_at = finished_at;
  CV_TRY(text, row.text(3));
  r.text = std::move(text);
  CV_TRY(reasoning, row.opt_text(4));
  r.reasoning = std::move(reasoning);
  CV_TRY(hidden, row.flag(5));
  r.reasoning_hidden = hidden;
  CV_TRY(input_tokens, row.opt_position(6));
  r.input_tokens = input_tokens;
  CV_TRY(output_tokens, row.opt_position(7));
  r.output_tokens = output_tokens;
  CV_TRY(error, row.opt_text(8));
  r.error = std::move(error);
  return r;
}

// Queues run 1 of a call with the agent's settings stored in the row as they are now. The test for
// an existing run and the insert are one statement, so no other write can come between them. A run
// of any status, even a skipped one, blocks the insert and gives false.
Result<bool> after_call_run_queue_auto(db::Connection& conn, std::string_view call_id, const AgentInput& agent) {
  CV_TRY(snapshot, db::json_column_text(agent));
  CV_TRY(changed,
         conn.execute("INSERT INTO after_call_runs (call_id, run, agent_id, status, agent, created_at, updated_at) "
                      "SELECT ?1, 1, (SELECT agent_id FROM calls WHERE id = ?1), 'pending', ?2, ?3, ?3 "
                      "WHERE NOT EXISTS (SELECT 1 FROM after_call_runs WHERE call_id = ?1)",
                      call_id, snapshot, now_ms()));
  return changed == 1;
}

// Writes run 1 as already over, with one time for its creation, update and finish. It has the same
// guard as the automatic queueing, so for a given call whichever of the two comes first takes run
// 1 and the other returns false.
Result<bool> after_call_run_insert_skipped(db::Connection& conn, std::string_view call_id, SkipReason reason,
                                           const AgentInput& agent, std::string_view error,
                                           std::string_view instructions) {
  CV_TRY(snapshot, db::json_column_text(agent));
  CV_TRY(changed,
         conn.execute("INSERT INTO after_call_runs (call_id, run, agent_id, status, skip_reason, agent, error, "
                      "instructions, created_at, updated_at, finished_at) "
                      "SELECT ?1, 1, (SELECT agent_id FROM calls WHERE id = ?1), 'skipped', ?2, ?3, ?4, ?5, ?6, ?6, ?6 "
                      "WHERE NOT EXISTS (SELECT 1 FROM after_call_runs WHERE call_id = ?1)",
                      call_id, enum_word(reason), snapshot, error, instructions, now_ms()));
  return changed == 1;
}

// Queues the next run of a call unless one is still pending or running; earlier runs that are over
// do not block it.
Result<bool> after_call_run_queue_manual(db::Connection& conn, std::string_view call_id, const AgentInput& agent) {
  CV_TRY(snapshot, db::json_column_text(agent));
  // An aggregate without GROUP BY gives one row even when nothing matches, so COALESCE turns the
  // NULL maximum into 0 and the first run gets number 1. With runs 1 and 2 both over, the new one
  // is 3; if run 2 is still running, the sum is 1, HAVING drops the row and nothing is inserted.
  CV_TRY(changed,
         conn.execute("INSERT INTO after_call_runs (call_id, run, agent_id, status, agent, manual, created_at, "
                      "updated_at) "
                      "SELECT ?1, COALESCE(MAX(run), 0) + 1, (SELECT agent_id FROM calls WHERE id = ?1), 'pending', "
                      "?2, 1, ?3, ?3 "
                      "FROM after_call_runs WHERE call_id = ?1 "
                      "HAVING COALESCE(SUM(status IN ('pending', 'running')), 0) = 0",
                      call_id, snapshot, now_ms()));
  return changed == 1;
}

// The claim and the skip look the row up by its call: "+status" keeps SQLite
// off the status index, which it prefers for an equality on its only column,
// and which would walk every pending (or running) run of the queue for each.
Result<bool> after_call_run_start(db::Connection& conn, std::string_view call_id, bool dry) {
  // Testing and changing the status in one update makes this a claim: a second caller finds the
  // run no longer pending and gets false. No run number is needed, because the queue functions
  // leave a call with at most one pending run. The start time is set here and not at queueing.
  CV_TRY(changed, conn.execute("UPDATE after_call_runs SET status = 'running', dry = ?2, started_at = ?3, "
                               "updated_at = ?3 WHERE call_id = ?1 AND +status = 'pending'",
                               call_id, dry ? 1 : 0, now_ms()));
  return changed == 1;
}

// Records what the model is about to be given: stage, instructions, tools, both prompts and
// warnings. The run's status is left alone, and a call and run that match no row change nothing
// without giving an error.
Status after_call_run_record_offer(db::Connection& conn, std::string_view call_id, std::uint32_t run,
                                   const std::optional<std::string>& provider,
                                   const std::optional<std::string>& model, std::string_view instructions,
                                   const std::vector<after_call::AfterCallToolInfo>& tools,
                                   std::string_view prompt_system, std::string_view prompt_user,
                                   const std::vector<std::string>& warnings) {
  CV_TRY(tools_text, db::json_column_text(tools));
  // The row keeps just the id of the tool list, so the list has to be stored before the update;
  // kAfterCallRunColumns follows the id back to the text.
  CV_TRY(tools_id, db::after_call_tool_list_id(conn, tools_text));
  CV_TRY(warnings_text, db::json_column_text(warnings));
  CV_TRY(changed, conn.execute("UPDATE after_call_runs SET provider = ?3, model = ?4, instructions = ?5, "
                               "tool_list_id = ?6, "
                               "prompt_system = ?7, prompt_user = ?8, updated_at = ?9, warnings = ?10 "
                               "WHERE call_id = ?1 AND run = ?2",
                               call_id, static_cast<std::int64_t>(run), provider, model, instructions, tools_id,
                               prompt_system, prompt_user, now_ms(), warnings_text));
  (void)changed;
  return {};
}

// The counterpart of the offer record for a run with nothing to offer. Provider, model and prompts
// are left as they were.
Status after_call_run_record_no_tools(db::Connection& conn, std::string_view call_id, std::uint32_t run,
                                      std::string_view instructions, const std::vector<std::string>& warnings) {
  CV_TRY(warnings_text, db::json_column_text(warnings));
  // Pointing the run at a stored empty list makes its tools column read back as "[]" and not NULL,
  // which tells "none offered" from "nothing recorded".
  CV_TRY(none, db::after_call_tool_list_id(conn, "[]"));
  CV_TRY(changed, conn.execute("UPDATE after_call_runs SET instructions = ?3, tool_list_id = ?6, warnings = ?4, "
                               "updated_at = ?5 WHERE call_id = ?1 AND run = ?2",
                               call_id, static_cast<std::int64_t>(run), instructions, warnings_text, now_ms(), none));
  (void)changed;
  return {};
}

// Closes a run that was claimed but turns out not to be needed. The status condition leaves
// pending and finished runs untouched, and the call alone identifies the row, since manual
// queueing refuses a new run while one is running.
Status after_call_run_skip_running(db::Connection& conn, std::string_view call_id, SkipReason reason,
                                   std::string_view error) {
  CV_TRY(changed, conn.execute("UPDATE after_call_runs SET status = 'skipped', skip_reason = ?2, error = ?3, "
                               "finished_at = ?4, updated_at = ?4 WHERE call_id = ?1 AND +status = 'running'",
                               call_id, enum_word(reason), error, now_ms()));
  (void)changed;
  return {};
}

// Closes whatever the run left open, then the run itself. Steps, rounds and the run share the
// finish time from the result, so the stored times agree. The last update requires 'running', so a
// run already skipped or finished keeps its outcome.
Status after_call_run_finish(db::Connection& conn, const AfterCallRunResult& result, std::optional<RunLimit> limit) {
  const auto run = static_cast<std::int64_t>(result.run);
  // A call still in flight may or may not have reached its server, so it becomes 'unknown' and not
  // failed. Later runs then see it through after_call_previous_steps.
  CV_TRY(steps, conn.execute("UPDATE after_call_steps SET status = 'unknown', finished_at = ?3 "
                             "WHERE call_id = ?1 AND run = ?2 AND status = 'running'",
                             result.call_id, run, result.finished_at));
  (void)steps;
  // An open round takes the run's error, or the general text if the run has none. COALESCE below
  // keeps an error the round already recorded for itself.
  const std::string round_error = result.error ? *result.error : i18n::tr(kAfterCallRoundUnfinished);
  CV_TRY(rounds, conn.execute("UPDATE after_call_rounds SET finished_at = ?3, error = COALESCE(error, ?4) "
                              "WHERE call_id = ?1 AND run = ?2 AND finished_at IS NULL",
                              result.call_id, run, result.finished_at, round_error));
  (void)rounds;
  // Stays empty, and so NULL in limit_hit, when the run ended without reaching a limit.
  std::optional<std::string> limit_word;
  if (limit) limit_word = enum_word(*limit);
  CV_TRY(changed,
         conn.execute("UPDATE after_call_runs SET status = ?3, provider = ?4, model = ?5, answer = ?6, error = ?7, "
                      "finished_at = ?8, duration_ms = ?9, cost_usd = ?10, input_tokens = ?11, output_tokens = ?12, "
                      "limit_hit = ?13, updated_at = ?8 "
                      "WHERE call_id = ?1 AND run = ?2 AND status = 'running'",
                      result.call_id, run, enum_word(result.status), result.provider, result.model, result.answer,
                      result.error, result.finished_at, result.duration_ms, result.cost_usd,
                      widen(result.input_tokens), widen(result.output_tokens), limit_word));
  (void)changed;
  return {};
}

// Opens a round with just its start time. Text and reasoning_hidden are read back as required
// columns, so a fresh round relies on the table's defaults for them. The missing finish time is
// what after_call_run_finish looks for.
Status after_call_round_insert(db::Connection& conn, std::string_view call_id, std::uint32_t run, std::uint32_t idx,
                               std::int64_t started_at) {
  // With OR REPLACE, a row holding the same key is removed first, so text, tokens or an error from
  // an earlier attempt at this round do not survive.
  CV_TRY(changed, conn.execute("INSERT OR REPLACE INTO after_call_rounds (call_id, run, idx, started_at) "
                               "VALUES (?1, ?2, ?3, ?4)",
                               call_id, static_cast<std::int64_t>(run), static_cast<std::int64_t>(idx), started_at));
  (void)changed;
  return {};
}

// Overwrites everything but the start time. Optionals that are empty are written as NULL, so the
// caller must pass the round's full state each time and not just what changed. While finished_at
// is empty the round still counts as open.
Status after_call_round_update(db::Connection& conn, std::string_view call_id, std::uint32_t run,
                               const after_call::AfterCallRound& round) {
  CV_TRY(changed, conn.execute("UPDATE after_call_rounds SET finished_at = ?4, text = ?5, reasoning = ?6, "
                               "reasoning_hidden = ?7, input_tokens = ?8, output_tokens = ?9, error = ?10 "
                               "WHERE call_id = ?1 AND run = ?2 AND idx = ?3",
                               call_id, static_cast<std::int64_t>(run), static_cast<std::int64_t>(round.idx),
                               round.finished_at, round.text, round.reasoning,
                               static_cast<std::int64_t>(round.reasoning_hidden ? 1 : 0), widen(round.input_tokens),
                               widen(round.output_tokens), round.error));
  (void)changed;
  return {};
}

// Stores a step with the status it carries, so one that is already over can be written in a single
// call. The server id may be NULL, and the server's name is kept beside it, so the step stays
// readable without the id.
Status after_call_step_insert(db::Connection& conn, std::string_view call_id, std::uint32_t run,
                              const std::optional<std::string>& server_id, const after_call::AfterCallStep& step) {
  CV_TRY(changed,
         conn.execute("INSERT INTO after_call_steps (call_id, run, idx, server_id, server_name, tool, args, status, "
                      "result, started_at, finished_at, round) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                      call_id, static_cast<std::int64_t>(run), static_cast<std::int64_t>(step.idx), server_id,
                      step.server_name, step.tool, step.args, enum_word(step.status), step.result, step.started_at,
                      step.finished_at, widen(step.round)));
  (void)changed;
  return {};
}

// Sets the outcome of a step that is still running. If after_call_run_finish has already made it
// 'unknown', a late result matches no row and is dropped without an error.
Status after_call_step_finish(db::Connection& conn, std::string_view call_id, std::uint32_t run, std::uint32_t idx,
                              StepStatus status, std::string_view result) {
  CV_TRY(changed, conn.execute("UPDATE after_call_steps SET status = ?4, result = ?5, finished_at = ?6 "
                               "WHERE call_id = ?1 AND run = ?2 AND idx = ?3 AND status = 'running'",
                               call_id, static_cast<std::int64_t>(run), static_cast<std::int64_t>(idx),
                               enum_word(status), result, now_ms()));
  (void)changed;
  return {};
}

Result<std::vector<std::string>> after_call_runs_pending(db::Connection& conn) {
  // Both queue functions set updated_at when they insert, so the calls that have waited longest
  // come first.
  return db::query_rows(conn, "SELECT call_id FROM after_call_runs WHERE status = 'pending' ORDER BY updated_at",
                        [](const db::Row& r) { return r.text(0); });
}

// Having no run is a normal answer: the result then succeeds with an empty optional, and an error
// means the query or a row failed.
Result<std::optional<AfterCallRunRow>> after_call_run_latest(db::Connection& conn, std::string_view call_id) {
  CV_TRY(rows, db::query_rows(conn, run_latest_sql(), after_call_run_from_row, call_id));
  if (rows.empty()) return std::optional<AfterCallRunRow>();
  return std::optional<AfterCallRunRow>(std::move(rows.front()));
}

// Reads the latest run for display, with its steps attached. Without a run it returns early and
// the steps are not queried. Rounds are not loaded here; after_call_rounds_of_run reads them.
Result<std::optional<AfterCallRunRow>> after_call_latest_run_with_steps(db::Connection& conn,
                                                                         std::string_view call_id) {
  CV_TRY(latest, after_call_run_latest(conn, call_id));
  if (!latest) return latest;
  CV_TRY(steps, after_call_steps_of_run(conn, call_id, latest->run));
  latest->steps = std::move(steps);
  // The stored agent settings and id are taken out before the row is handed on; code that needs
  // them calls after_call_run_latest.
  latest->agent.reset();
  latest->agent_id.reset();
  return latest;
}

Result<std::vector<after_call::AfterCallStep>> after_call_steps_of_run(db::Connection& conn, std::string_view call_id,
                                                                       std::uint32_t run) {
  return db::query_rows(conn, steps_of_run_sql(), after_call_step_from_row, call_id, static_cast<std::int64_t>(run));
}

// Returns steps of runs before the given one, oldest run first and in step order within a run, so
// they read in the order the calls were made.
Result<std::vector<after_call::AfterCallStep>> after_call_previous_steps(db::Connection& conn,
                                                                         std::string_view call_id, std::uint32_t run) {
  return db::query_rows(conn, previous_steps_sql(), after_call_step_from_row, call_id,
                        static_cast<std::int64_t>(run));
}

// Reads a run's rounds in order. The round number kept on a step matches it to one of these by
// idx.
Result<std::vector<after_call::AfterCallRound>> after_call_rounds_of_run(db::Connection& conn,
                                                                         std::string_view call_id, std::uint32_t run) {
  return db::query_rows(conn, rounds_of_run_sql(), after_call_round_from_row, call_id,
                        static_cast<std::int64_t>(run));
}

// Wraps this code's reads as callbacks in a type of the db layer, which can then call them through
// that type alone.
db::AfterCallReads after_call_detail_reads() {
  db::AfterCallReads reads;
  reads.can_run = [](db::Connection& conn, const CallRecord& call, const std::vector<CallTurn>& turns) -> Status {
    // Only success or the error matters here, so the agent returned by the check is dropped.
    CV_TRY(agent, after_call_can_run(conn, call, turns));
    (void)agent;
    return {};
  };
  reads.latest_run = [](db::Connection& conn, std::string_view call_id) -> Result<std::optional<AfterCallRun>> {
    CV_TRY(row, after_call_latest_run_with_steps(conn, call_id));
    if (!row) return std::optional<AfterCallRun>();
    // The cast to the base type moves the AfterCallRun part out of the row and leaves the fields
    // that only the row type has behind.
    return std::optional<AfterCallRun>(static_cast<AfterCallRun&&>(std::move(*row)));
  };
  return reads;
}

}  // namespace corvane::engine
