/*
 * Settles the runs left as 'running' by a process that has since ended. Owner locks separate those
 * from the runs of a live process, then a series of SQL statements puts runs that never reached a
 * tool back to 'pending' and closes the others as 'interrupted', so that no tool is called twice
 * by itself. The order of the statements carries meaning: each one relies on the statuses the
 * earlier ones left behind.
 */
#include "engine/after_call/recover.hpp"

#include <array>
#include <string>
#include <vector>

#include "db/row_query.hpp"
#include "util/datetime.hpp"
#include "util/owner_lock.hpp"

namespace corvane::engine {

CORVANE_TEXT(kRecoverStepResult, "engine/after_call.recover_step_result",
             "Rezultat necunoscut: aplicația s-a oprit în timpul apelului.",
             "Unknown result: the app stopped during the call.",
             "Risultato sconosciuto: l'app si è fermata durante la chiamata.",
             "Resultado desconocido: la aplicación se detuvo durante la llamada.");
CORVANE_TEXT(kRecoverRoundError, "engine/after_call.recover_round_error", "Aplicația s-a oprit în timpul acestui pas.",
             "The app stopped during this step.", "L'app si è fermata durante questo passaggio.",
             "La aplicación se detuvo durante este paso.");
CORVANE_TEXT(kRecoverRunError, "engine/after_call.recover_run_error",
             "Aplicația s-a oprit în timpul rulării. Instrumentele deja apelate nu se repetă automat: verifică "
             "rezultatul și rulează din nou manual dacă e nevoie.",
             "The app stopped during the run. Tools already called aren't repeated automatically: check the result "
             "and run again manually if needed.",
             "L'app si è fermata durante l'esecuzione. Gli strumenti già chiamati non vengono ripetuti "
             "automaticamente: controlla il risultato ed esegui di nuovo manualmente se serve.",
             "La aplicación se detuvo durante la ejecución. Las herramientas ya llamadas no se repiten "
             "automáticamente: comprueba el resultado y vuelve a ejecutarlo manualmente si hace falta.");

namespace {

// A running run has started once one of its steps called (or was calling)
// its tool.
constexpr std::string_view kStarted =
    "EXISTS (SELECT 1 FROM after_call_steps s WHERE s.call_id = r.call_id AND s.run = r.run AND "
    "s.status IN ('running', 'succeeded', 'failed'))";

}  // namespace

Result<AfterCallRecovery> after_call_recover_at_startup(db::Connection& conn, const std::filesystem::path& data_root) {
  const std::int64_t now = now_ms();
  AfterCallRecovery out;
  // The runs whose owner is gone, with their owner locks held until their
  // rows are settled; those of a live process stay as they are.
  std::vector<std::string> running;
  // Locks are taken per call and not per run, so each call id is wanted once.
  CV_CHECK(db::for_each_row(conn, "SELECT DISTINCT call_id FROM after_call_runs WHERE status = 'running'", {},
                            [&](const db::Row& r) -> Status {
                              CV_TRY(id, r.text(0));
                              running.push_back(std::move(id));
                              return {};
                            }));
  auto taken = owner_locks_take_free(data_root, std::move(running), owner_lock_after_call);
  if (!taken) return app_error_from_io(taken.fault().text);
  // This object has to live until the function returns. Releasing the locks earlier would let
  // another process take over a call while its rows are still being changed.
  OwnerLocksFree orphaned = std::move(taken).value();
  out.owned = orphaned.owned;
  // A JSON array passes any number of ids through a single parameter, read back in SQL by
  // json_each.
  const std::string ids = db::json_string_list(orphaned.keys);
  constexpr std::string_view kOrphan = "r.call_id IN (SELECT value FROM json_each(?3))";
  const std::string unstarted = std::string("(SELECT r.call_id, r.run FROM after_call_runs r WHERE r.status = "
                                            "'running' AND ") +
                                std::string(kOrphan) + " AND NOT " + std::string(kStarted) + ")";
  // The ids are ?3 of every statement, after its own values.
  auto run = [&](const std::string& sql, db::SqlParams params) -> Result<std::int64_t> {
    // Pads the values to two so that the ids land on ?3: {} becomes NULL, NULL, ids and {now}
    // becomes now, NULL, ids. A statement may therefore bring at most two values of its own, since
    // a third would be cut off.
    params.resize(2, db::SqlNull{});
    params.push_back(ids);
    return db::execute_params(conn, sql, params);
  };
  // Clears what an unstarted run had noted, so that it begins afresh. Deleting the steps first
  // doesn't disturb the second deletion: these runs have no step in a status that counts as
  // started, so they are still selected as unstarted.
  for (std::string_view table : std::array<std::string_view, 2>{"after_call_steps", "after_call_rounds"}) {
    CV_TRY(deleted, run(std::string("DELETE FROM ") + std::string(table) + " WHERE (call_id, run) IN " + unstarted,
                        {}));
    (void)deleted;
  }
  // Has to come before the steps are updated. That update turns 'running' steps into 'unknown',
  // which doesn't count as started, so a run whose only step was in the middle of its call would
  // look unstarted, be queued again and repeat its tool.
  CV_TRY(resumed,
         run(std::string("UPDATE after_call_runs AS r SET status = 'pending', started_at = NULL, "
                         "prompt_system = NULL, prompt_user = NULL, tool_list_id = NULL, instructions = NULL, "
                         "warnings = NULL, updated_at = ?1 WHERE r.status = 'running' AND ") +
                 std::string(kOrphan) + " AND NOT " + std::string(kStarted),
             {now}));
  out.resumed = resumed;
  // Needs no test for started runs: the unstarted ones are 'pending' by now, so the orphans still
  // 'running' are those that reached a tool.
  const std::string of_running =
      "(call_id, run) IN (SELECT r.call_id, r.run FROM after_call_runs r WHERE r.status = 'running' AND " +
      std::string(kOrphan) + ")";
  // COALESCE keeps a result that was already stored and fills in the text only where there is
  // none; the round errors below are treated the same way.
  CV_TRY(steps, run("UPDATE after_call_steps SET status = 'unknown', finished_at = ?1, "
                    "result = COALESCE(result, ?2) WHERE status = 'running' AND " +
                        of_running,
                    {now, i18n::tr(kRecoverStepResult)}));
  (void)steps;
  CV_TRY(rounds, run("UPDATE after_call_rounds SET finished_at = ?1, error = COALESCE(error, ?2) "
                     "WHERE finished_at IS NULL AND " +
                         of_running,
                     {now, i18n::tr(kRecoverRoundError)}));
  (void)rounds;
  // Comes last because the two updates above find their rows through the run's 'running' status,
  // which ends here. A run started at 1000 and settled at 4500 gets a duration of 3500 ms; one
  // without a start time gets 0.
  CV_TRY(interrupted, run("UPDATE after_call_runs AS r SET status = 'interrupted', error = ?2, finished_at = ?1, "
                          "duration_ms = ?1 - COALESCE(started_at, ?1), updated_at = ?1 "
                          "WHERE r.status = 'running' AND " +
                              std::string(kOrphan),
                          {now, i18n::tr(kRecoverRunError)}));
  out.interrupted = interrupted;
  return out;
}

}  // namespace corvane::engine
