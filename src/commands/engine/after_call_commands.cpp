// The after-call commands of the call history and the agent list: one run in
// full, a page of an agent's runs, an agent's summary, a new manual run, and
// a run as plain text for the clipboard. The readers mask the call's numbers
// when `mask_numbers` is on, under the same hold of the lock as the read.
// Beside them, the start-up's recovery of the queue: start-up hands over the
// application, which only this face sees.
#include <map>
#include <string>
#include <utility>

#include "db/calls.hpp"
#include "db/lock.hpp"
#include "engine/after_call/history.hpp"
#include "engine/after_call/queue.hpp"
#include "engine/after_call/report.hpp"
#include "engine/redact.hpp"
#include "app/app_state.hpp"
#include "app/commands/command_table.hpp"
#include "app/contexts/engine_context.hpp"
#include "base/log.hpp"
#include "startup/startup_hooks.hpp"
#include "util/mask.hpp"

namespace corvane::engine {

namespace {

AppError state_missing() { return app_error_new(codes::internal, "application state missing"); }

// Gives the text forms of the numbers stored with a call, as replacements for masking free text.
// It takes the open connection so it can run inside a read that already holds the lock.
Result<Replacements> call_number_forms(db::Connection& conn, std::string_view call_id) {
  return db::calls_numbers_by_id(conn, call_id, phone_number_text_forms);
}

Result<after_call::AfterCallRunDetail> cmd_run(const App& app, std::string call_id, std::uint32_t run) {
  if (!app.state) return state_missing();
  // Read once before the query, so a change of the setting can't leave one answer half masked.
  const bool mask = app_state_settings(*app.state).mask_numbers;
  return db::with_db(app_state_reads(*app.state),
                     [&](db::Connection& c) -> Result<after_call::AfterCallRunDetail> {
                       CV_TRY(detail, after_call_run_detail_get(c, call_id, run));
                       if (mask) {
                         // If the numbers can't be read, the whole command fails instead of
                         // returning the detail unmasked.
                         CV_TRY(forms, call_number_forms(c, call_id));
                         after_call_redact_fields(forms, detail);
                       }
                       return detail;
                     });
}

Result<after_call::AfterCallHistoryPage> cmd_history(const App& app, after_call::AfterCallHistoryQuery query) {
  if (!app.state) return state_missing();
  const bool mask = app_state_settings(*app.state).mask_numbers;
  return db::with_db(app_state_reads(*app.state),
                     [&](db::Connection& c) -> Result<after_call::AfterCallHistoryPage> {
                       CV_TRY(page, after_call_history_page(c, query));
                       if (!mask) return page;
                       // Several runs on a page can belong to the same call, so each call's forms
                       // are looked up once and kept by call id for the rest of the page.
                       std::map<std::string, Replacements, std::less<>> forms_of;
                       for (auto& item : page.items) {
                         auto it = forms_of.find(item.call_id);
                         if (it == forms_of.end()) {
                           CV_TRY(forms, call_number_forms(c, item.call_id));
                           // The iterator is pointed at the new entry, so the code below works the
                           // same whether the forms were found or just loaded.
                           it = forms_of.emplace(item.call_id, std::move(forms)).first;
                         }
                         // The caller field is a number by itself and is masked directly; the
                         // outcome is free text, where the call's numbers have to be searched for.
                         if (item.caller) item.caller = phone_mask(*item.caller);
                         item.outcome = mask_secrets_in_text(it->second, item.outcome);
                       }
                       return page;
                     });
}

Result<after_call::AfterCallSummary> cmd_summary(const App& app, std::string agent_id) {
  if (!app.state) return state_missing();
  return db_after_call_agent_summary(app_state_reads(*app.state), agent_id);
}

// Only starts the run; success means the start was accepted, and the run itself is read through
// the other commands.
Status cmd_rerun(const App& app, std::string call_id) {
  if (!app.state) return state_missing();
  return after_call_start_manual(engine_context(*app.state), call_id);
}

// Works only from the detail passed in, so it needs no application state and does no masking: a
// detail that came masked from cmd_run stays masked in the text.
Result<std::string> cmd_copy_text(const App&, after_call::AfterCallRunDetail detail, std::int32_t tz_offset_min) {
  return after_call_run_report_text(detail, tz_offset_min);
}

const commands::CommandRegistration reg_run{"after_call_run", &cmd_run};
const commands::CommandRegistration reg_history{"after_call_history", &cmd_history};
const commands::CommandRegistration reg_summary{"after_call_summary", &cmd_summary};
const commands::CommandRegistration reg_rerun{"after_call_rerun", &cmd_rerun};
const commands::CommandRegistration reg_copy_text{"after_call_copy_text", &cmd_copy_text};

// Initialising this constant installs the hook while the program loads; the value itself isn't
// read here. The lambda runs later, when start-up calls it.
const bool kRecoveryHook = startup::startup_hooks_edit([](startup::StartupHooks& h) {
  h.after_call_resume_interrupted = [](const startup::StartupContext& ctx) {
    // Recovery needs both the state and the runtime. Without either it is logged and skipped, and
    // start-up isn't stopped by it.
    if (!ctx.app.state || !ctx.app.runtime) {
      log::error(kAfterCallLog, "după apel: pornire fără stare sau fără runtime");
      return;
    }
    after_call_resume_interrupted(after_call_services(engine_context(ctx.app.state), *ctx.app.runtime));
  };
});

}  // namespace

}  // namespace corvane::engine
