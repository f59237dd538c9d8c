/*
 * Carries out one tool request of the after-call model and keeps its journal step in line with
 * what happened. A step is built from the request and recorded; a dry run ends there with a
 * simulated answer. Otherwise the MCP server is called, and the outcome goes to the database, to
 * the step held in the host and to a progress event. Recording has to come before the call, since
 * a failed record cancels it.
 */
#include "engine/after_call/tools.hpp"

#include <utility>

#include "db/lock.hpp"
#include "engine/after_call/store.hpp"
#include "i18n/language.hpp"
#include "i18n/text.hpp"
#include "json/value.hpp"
#include "runtime/runtime.hpp"

namespace corvane::engine {

CORVANE_TEXT(kAfterCallDryNote, "engine/after_call.dry_note", "Probă fără efecte: nu a fost apelat.",
             "Dry run: not called.", "Prova senza effetti: non è stato chiamato.",
             "Prueba sin efectos: no se ha llamado.");

namespace {

// Applies to the result kept in the step; the model still receives the whole text.
constexpr std::size_t kResultLimit = 16000;
// Addressed to the model: Romanian in every interface language.
constexpr std::string_view kDryAnswer =
    "PROBĂ FĂRĂ EFECTE: instrumentul NU a fost apelat (rulare de test). Consideră că ar fi reușit și continuă ca și "
    "cum ar fi reușit.";
constexpr std::string_view kJournalFailed = "Jurnalul rulării nu a putut fi scris: instrumentul nu a fost apelat.";

// An MCP failure of after-call work reads in the interface language, as
// the run's prompt does. Read out of line: the language is a thread-local
// read, never made after a suspension inside a coroutine itself.
[[gnu::noinline]] std::uint8_t interface_language() { return ui_language_current(); }

}  // namespace

// The host is held by reference across every suspension, so it must outlive the coroutine; the
// route and the arguments are its own copies.
boost::asio::awaitable<ToolCallOutcome> after_call_tool_call(AfterCallToolHost& host, McpToolRoute binding,
                                                             json::Value arguments) {
  after_call::AfterCallStep step;
  // The number of steps so far, so the first request gets 0; the same number later serves as the
  // position in host.steps.
  step.idx = static_cast<std::uint32_t>(host.steps.size());
  const std::string args_text = json::dump(arguments);
  step.args = after_call_clean_args(host, args_text);
  step.server_name = binding.server_name;
  step.tool = binding.tool_name;
  step.started_at = after_call_now_ms(host.services);
  // The step belongs to the round opened last; without rounds the field keeps its default.
  if (!host.rounds.empty()) step.round = host.rounds.back().idx;

  if (host.dry) {
    step.status = StepStatus::dry;
    step.result = i18n::tr(kAfterCallDryNote);
    step.finished_at = after_call_now_ms(host.services);
    Status recorded = co_await after_call_step_record(host, binding.server_id, std::move(step));
    // Nothing was called, so a failed record costs only a warning and the model still gets its
    // simulated success.
    if (!recorded) after_call_warn(host, recorded.error());
    co_return ToolCallOutcome{std::string(kDryAnswer), true};
  }

  step.status = StepStatus::running;
  // A copy is passed because the step is completed after the call. If the outcome is never stored,
  // the row stays `running` and after_call_run_finish closes it as `unknown`.
  Status recorded = co_await after_call_step_record(host, binding.server_id, step);
  if (!recorded) {
    after_call_warn(host, recorded.error());
    co_return ToolCallOutcome{std::string(kJournalFailed), false};
  }

  runtime::Clock& clock = host.services.rt->clock();
  // The server gets the arguments as the model gave them, not the cleaned text stored in the step.
  ToolCallOutcome outcome = co_await mcp_tool_run(host.mcp.get(), clock, binding, args_text, interface_language());

  step.status = outcome.ok ? StepStatus::succeeded : StepStatus::failed;
  step.result = after_call_clean_text(host, outcome.text, kResultLimit);
  step.finished_at = after_call_now_ms(host.services);
  if (host.journaled) {
    std::shared_ptr<db::DbLock> db = host.services.ctx->db();
    // The job owns copies of its values and a share of the database lock, so it does not reach
    // into the host from the blocking thread.
    Status finished = co_await host.services.rt->spawn_blocking(
        [db, call_id = host.call_id, run = host.run, idx = step.idx, status = step.status,
         result = *step.result]() -> Status {
          return db::with_db(*db, [&](db::Connection& conn) {
            return after_call_step_finish(conn, call_id, run, idx, status, result);
          });
        });
    // The tool has already run, so a failed write is only a warning and the real outcome is still
    // returned.
    if (!finished) after_call_warn(host, finished.error());
  }
  // The index dates from before the suspensions, so it is checked against the list's present size.
  if (step.idx < host.steps.size()) host.steps[step.idx] = step;
  // Comes after the database write, so whoever reads the run on this event can find the finished
  // step.
  if (host.journaled) co_await after_call_progress_emit(host.services, host.call_id, host.run);
  co_return outcome;
}

}  // namespace corvane::engine
