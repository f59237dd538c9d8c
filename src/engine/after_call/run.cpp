#include "engine/after_call/run.hpp"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include <boost/system/system_error.hpp>

#include "db/calls.hpp"
#include "db/lock.hpp"
#include "db/turns.hpp"
#include "engine/after_call/host.hpp"
#include "engine/after_call/queue.hpp"
#include "engine/after_call/runner.hpp"
#include "engine/after_call/stage.hpp"
#include "engine/after_call/store.hpp"
#include "engine/memory/after_call_facts.hpp"
#include "engine/memory/engine_lists.hpp"
#include "engine/session_start.hpp"
#include "engine/util.hpp"
#include "base/log.hpp"
#include "runtime/runtime.hpp"
#include "util/datetime.hpp"
#include "util/owner_lock.hpp"
#include "util/text.hpp"

namespace corvane::engine {

CORVANE_TEXT(kAfterCallNoInstruction, "engine/after_call.no_instruction",
             "Nu e scrisă nicio instrucțiune: modelul n-ar ști ce să facă.",
             "No instruction is written: the model wouldn't know what to do.",
             "Non è scritta nessuna istruzione: il modello non saprebbe cosa fare.",
             "No hay ninguna instrucción escrita: el modelo no sabría qué hacer.");
CORVANE_TEXT(kAfterCallPrivacySkip, "engine/after_call.privacy_skip", "Agentul are „Fără date personale”.",
             "The agent has “Don't store personal data” on.", "L'agente ha «Non salvare i dati personali» attivo.",
             "El agente tiene activado «No guardar los datos personales».");

namespace {

constexpr std::string_view kModule = "engine/after_call";
// What the run row keeps of its answer or error.
constexpr std::size_t kStoredTextLimit = 16000;

bool is_aborted(const boost::system::system_error& e) { return e.code() == boost::asio::error::operation_aborted; }

// What the run loads under one hold of the lock.
struct Loaded {
  std::optional<AfterCallRunRow> row;
  CallRecord call;
  std::vector<CallTurn> turns;
  std::optional<AgentInput> agent;
};

Result<Loaded> load(EngineContext& ctx, const std::string& call_id) {
  return db::with_db(*ctx.db(), [&](db::Connection& c) -> Result<Loaded> {
    Loaded l;
    CV_TRY(row, after_call_run_latest(c, call_id));
    l.row = std::move(row);
    CV_TRY(call, db::calls_get_by_id(c, call_id));
    l.call = std::move(call);
    CV_TRY(turns, db::call_turns_list(c, call_id));
    l.turns = std::move(turns);
    return l;
  });
}

// Why the run may not go ahead now: the skip reason and its message in the
// interface language (read here, off the coroutine: see the note on
// thread-locals in the runtime's rules).
[[gnu::noinline]] std::optional<std::pair<SkipReason, std::string>> skip_of(const std::optional<AgentInput>& agent) {
  if (!agent) return std::pair{SkipReason::agent_missing, i18n::tr(kAfterCallAgentGone)};
  if (!agent->after_call.enabled) return std::pair{SkipReason::disabled, i18n::tr(kAfterCallSkipDisabled)};
  if (util::trim(agent->after_call.instructions).empty())
    return std::pair{SkipReason::no_instructions, after_call_no_instruction_text()};
  if (agent->privacy.no_personal_data) return std::pair{SkipReason::privacy, i18n::tr(kAfterCallPrivacySkip)};
  return std::nullopt;
}

// The progress event and `data:changed`.
boost::asio::awaitable<void> announce(const AfterCallServices& services, std::string call_id, std::uint32_t run) {
  co_await after_call_progress_emit(services, call_id, run);
  after_call_data_changed(*services.ctx, call_id);
}

// The memory of the run: the call's facts with the earlier calls of the
// same caller, and the steps earlier runs of this call called.
struct Memory {
  AfterCallFacts facts;
  std::vector<after_call::AfterCallStep> previous;
};

Result<Memory> memory_read(EngineContext& ctx, const Loaded& l, std::uint32_t run) {
  return db::with_db(*ctx.db(), [&](db::Connection& c) -> Result<Memory> {
    Memory m;
    m.facts = caller_history_lines(c, l.call, l.turns);
    CV_TRY(previous, after_call_previous_steps(c, l.call.id, run));
    m.previous = std::move(previous);
    return m;
  });
}

[[gnu::noinline]] std::string error_text(const AppError& e) { return e.message; }

}  // namespace

std::string after_call_no_instruction_text() { return i18n::tr(kAfterCallNoInstruction); }

bool after_call_run_is_dry(CallSource source, bool manual, const AgentInput* agent) {
  const bool test = source == CallSource::test_voice || source == CallSource::test_chat;
  if (!test || manual) return false;
  return agent ? !agent->after_call.run_on_tests : true;
}

void after_call_data_changed(EngineContext& ctx, std::string_view call_id) {
  auto services = ctx.services();
  if (services && services->env.host) emit_data_changed(*services->env.host, DataEntity::calls, std::string(call_id));
}

boost::asio::awaitable<void> after_call_execute(AfterCallServices services, std::string call_id) {
  runtime::Runtime& rt = *services.rt;
  const std::shared_ptr<EngineContext> ctx = services.ctx;
  // 1-2. The newest run, the call, its turns, and the agent the run uses.
  Result<Loaded> loaded = co_await rt.spawn_blocking([ctx, call_id]() -> Result<Loaded> {
    CV_TRY(l, load(*ctx, call_id));
    if (l.row) {
      CV_TRY(agent, db::with_db(*ctx->db(), [&](db::Connection& c) -> Result<std::optional<AgentInput>> {
               return after_call_resolve_agent(c, l.call, l.row->agent);
             }));
      l.agent = std::move(agent);
    }
    return l;
  });
  if (!loaded) {
    log::warn(kModule, "după apel {}: {}", call_id, loaded.error().text());
    co_return;
  }
  Loaded l = std::move(loaded).value();
  if (!l.row) co_return;
  const std::uint32_t run = l.row->run;

  // 3-4. Dry or not, and the claim: only a pending run is taken, and only
  // under the call's owner lock, held until the run is closed, so that the
  // start-up recovery of another process on the data folder leaves it alone.
  // Another process holding the lock is running (or settling) this call's
  // run itself.
  const bool dry = after_call_run_is_dry(l.call.source, l.row->manual, l.agent ? &*l.agent : nullptr);
  auto owner = co_await rt.spawn_blocking([ctx, call_id] {
    return owner_lock_take(ctx->dirs().root, owner_lock_after_call(call_id));
  });
  if (!owner) {
    log::warn(kModule, "după apel {}: {}", call_id, app_error_from_io(owner.fault().text).text());
    co_return;
  }
  if (!owner.value()) co_return;
  auto claimed = co_await rt.spawn_blocking([ctx, call_id, dry] {
    return db::with_db(*ctx->db(), [&](db::Connection& c) { return after_call_run_start(c, call_id, dry); });
  });
  if (!claimed || !claimed.value()) co_return;

  // 5. The checks once more: a run that may not go ahead is skipped.
  if (auto skip = skip_of(l.agent)) {
    co_await rt.spawn_blocking([ctx, call_id, skip = std::move(*skip)] {
      (void)db::with_db(*ctx->db(), [&](db::Connection& c) {
        return after_call_run_skip_running(c, call_id, skip.first, skip.second);
      });
    });
    co_await announce(services, call_id, run);
    co_return;
  }
  const AgentInput agent = std::move(*l.agent);

  const StageConfig stage = after_call_llm_stage(agent);
  const std::int64_t started = after_call_now_ms(services);
  std::optional<AfterCallToolHost> host;
  AfterCallTokens tokens;
  std::optional<std::string> answer;
  std::optional<std::string> failure;  // the error's message, before cleaning
  // From the claim on, whatever happens closes the row: a run never stays
  // running in a live process (a manual run of the call would be refused).
  try {
    // 6. Under way.
    co_await announce(services, call_id, run);
    // 7. The memory; a failed read ends the run as an error (below).
    Result<Memory> memory = co_await rt.spawn_blocking([ctx, &l, run] { return memory_read(*ctx, l, run); });
    if (!memory) {
      log::warn(kModule, "după apel {}: {}", call_id, memory.error().text());
      failure = error_text(memory.error());
    } else {
      // 8-10. The host, the earlier tools, and the model at work.
      AfterCallToolHost made = co_await after_call_host_new(services, call_id, run, dry, true, agent);
      host.emplace(std::move(made));
      std::vector<std::string> previous_lines = tool_results_summary(memory.value().previous);
      Result<std::string> outcome = co_await after_call_model_run(*host, agent, stage,
                                                                  std::move(memory.value().facts),
                                                                  std::move(previous_lines), tokens);
      // 11.
      if (outcome) {
        answer = std::move(outcome).value();
      } else {
        log::warn(kModule, "după apel {}: {}", call_id, outcome.error().text());
        failure = error_text(outcome.error());
      }
    }
  } catch (const boost::system::system_error& e) {
    // Cancelled with the runtime (the process is ending): the row stays
    // running and the next start settles it.
    if (is_aborted(e)) throw;
    failure = e.what();
  } catch (const std::exception& e) {
    failure = e.what();
  }

  // 12-13. The outcome, its cost and the close; only a running row changes.
  AfterCallRunResult result;
  result.call_id = call_id;
  result.run = run;
  result.status = answer ? RunStatus::done : RunStatus::error;
  result.provider = stage.provider;
  result.model = stage.model;
  if (answer) {
    result.answer = host ? after_call_clean_text(*host, *answer, kStoredTextLimit)
                         : text_truncate_localized(*answer, kStoredTextLimit);
  } else {
    const std::string text = failure.value_or(std::string());
    result.error = host ? after_call_clean_text(*host, text, kStoredTextLimit)
                        : text_truncate_localized(text, kStoredTextLimit);
  }
  const std::int64_t finished = after_call_now_ms(services);
  result.finished_at = finished;
  result.duration_ms = finished - started;
  result.cost_usd = after_call_cost(*ctx, stage, tokens.input, tokens.output);
  result.input_tokens = tokens.input;
  result.output_tokens = tokens.output;
  const std::optional<RunLimit> limit = host ? host->limit_hit : std::nullopt;
  Status closed = co_await rt.spawn_blocking([ctx, result, limit, &lock = *owner.value()] {
    Status st = db::with_db(*ctx->db(), [&](db::Connection& c) { return after_call_run_finish(c, result, limit); });
    lock.release();
    return st;
  });
  if (!closed) log::warn(kModule, "după apel {}: {}", call_id, closed.error().text());

  // 14.
  log::info(kModule, "după apel {}: {}, {} instrumente cerute{}", call_id, answer ? "Done" : "Error",
            host ? host->steps.size() : 0, dry ? " (fără efecte)" : "");
  co_await announce(services, call_id, run);
}

}  // namespace corvane::engine
