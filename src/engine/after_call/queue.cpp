/*
 * Stores after-call runs as database rows and drives one long-lived coroutine that carries out the
 * pending ones. Each starter (call end, manual request, start-up recovery) changes the rows first
 * and wakes the worker afterwards; the wake-up carries no data, because the worker reads the
 * pending list from the database on each pass. The worker alternates between a pass, which ends
 * when its runs have ended, and a wait. `busy`, guarded by the queue's mutex, spans both the pass
 * and the moments just before it, and is what after_call_wait_idle watches.
 */
#include "engine/after_call/queue.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>

#include "db/agents.hpp"
#include "db/calls.hpp"
#include "db/lock.hpp"
#include "db/turns.hpp"
#include "engine/after_call/host.hpp"
#include "engine/after_call/recover.hpp"
#include "engine/after_call/run.hpp"
#include "engine/after_call/store.hpp"
#include "engine/hooks/call_end_hooks.hpp"
#include "engine/session_start.hpp"
#include "engine/util.hpp"
#include "base/log.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"

namespace corvane::engine {

CORVANE_TEXT(kAfterCallStillLive, "engine/after_call.still_live", "Apelul e încă în desfășurare.",
             "The call is still in progress.", "La chiamata è ancora in corso.", "La llamada sigue en curso.");
CORVANE_TEXT(kAfterCallAgentGone, "engine/after_call.agent_gone", "Agentul apelului nu mai există.",
             "The call's agent no longer exists.", "L'agente della chiamata non esiste più.",
             "El agente de la llamada ya no existe.");
CORVANE_TEXT(kAfterCallTurnOnToRun, "engine/after_call.turn_on_to_run",
             "Pornește „După apel” în editorul agentului ca să-l poți rula.",
             "Turn on “After the call” in the agent editor to run it.",
             "Attiva «Dopo la chiamata» nell'editor dell'agente per poterlo eseguire.",
             "Activa «Después de la llamada» en el editor del agente para poder ejecutarlo.");
CORVANE_TEXT(kAfterCallWriteToRun, "engine/after_call.write_to_run",
             "Scrie instrucțiunea „După apel” în editorul agentului ca să-l poți rula.",
             "Write the “After the call” instruction in the agent editor to run it.",
             "Scrivi l'istruzione «Dopo la chiamata» nell'editor dell'agente per poterlo eseguire.",
             "Escribe la instrucción «Después de la llamada» en el editor del agente para poder ejecutarlo.");
CORVANE_TEXT(kAfterCallPrivacyNoRun, "engine/after_call.privacy_no_run",
             "Agentul are „Fără date personale”: convorbirea nu se păstrează, deci „După apel” nu poate rula.",
             "The agent has “Don't store personal data” on: the conversation isn't kept, so “After the call” can't "
             "run.",
             "L'agente ha «Non salvare i dati personali» attivo: la conversazione non viene conservata, quindi «Dopo "
             "la chiamata» non può essere eseguito.",
             "El agente tiene activado «No guardar los datos personales»: la conversación no se conserva, así que "
             "«Después de la llamada» no se puede ejecutar.");
CORVANE_TEXT(kAfterCallNoTranscript, "engine/after_call.no_transcript",
             "Apelul nu are transcriere: nu e nimic de procesat după apel.",
             "The call has no transcript: there's nothing to process after the call.",
             "La chiamata non ha una trascrizione: non c'è nulla da elaborare dopo la chiamata.",
             "La llamada no tiene transcripción: no hay nada que procesar después de la llamada.");
CORVANE_TEXT(kAfterCallAlreadyRunning, "engine/after_call.already_running",
             "„După apel” rulează deja pentru acest apel.", "“After the call” is already running for this call.",
             "«Dopo la chiamata» è già in esecuzione per questa chiamata.",
             "«Después de la llamada» ya se está ejecutando para esta llamada.");
CORVANE_TEXT(kAfterCallSkipDisabled, "engine/after_call.skip_disabled", "„După apel” e oprit pentru acest agent.",
             "“After the call” is off for this agent.", "«Dopo la chiamata» è disattivato per questo agente.",
             "«Después de la llamada» está desactivado para este agente.");
CORVANE_TEXT(kAfterCallSkipPrivacy, "engine/after_call.skip_privacy",
             "Agentul are „Fără date personale”: convorbirea nu se păstrează, deci „După apel” nu rulează.",
             "The agent has “Don't store personal data” on: the conversation isn't kept, so “After the call” doesn't "
             "run.",
             "L'agente ha «Non salvare i dati personali» attivo: la conversazione non viene conservata, quindi «Dopo "
             "la chiamata» non viene eseguito.",
             "El agente tiene activado «No guardar los datos personales»: la conversación no se conserva, así que "
             "«Después de la llamada» no se ejecuta.");
CORVANE_TEXT(kAfterCallSkipSilent, "engine/after_call.skip_silent",
             "Clientul n-a spus nimic: nu e nimic de făcut după apel.",
             "The caller didn't say anything: there's nothing to do after the call.",
             "Il chiamante non ha detto nulla: non c'è nulla da fare dopo la chiamata.",
             "Quien llama no ha dicho nada: no hay nada que hacer después de la llamada.");

namespace {

constexpr std::string_view kModule = "engine/after_call";

// Whitespace alone counts as no text, both for instructions and for what the caller said.
bool blank(std::string_view text) { return util::trim(text).empty(); }

// Waits for a wake-up or the period, whichever comes first. The wake-up
// marks the queue busy as it is given, so that an idle check never sees the
// gap between the signal and the pass it starts.
boost::asio::awaitable<void> wait_for_wake(AfterCallQueue& q, runtime::Clock& clock) {
  // One slot is enough: the message only says "look again", and the pass that follows reads every
  // pending row.
  auto [tx, rx] = runtime::bounded_channel<bool>(1);
  auto woken = std::make_shared<bool>(false);  // guarded by q.mu
  const std::uint64_t id = q.wake.on_notify([&q, woken, tx = std::move(tx)]() mutable {
    {
      std::lock_guard lock(q.mu);
      *woken = true;
      q.busy = true;
    }
    tx.try_send(true);
  });
  {
    // The check of `woken` and the clearing of `busy` share one critical section. A wake-up that
    // came first leaves `busy` true; one that comes later finds it false and sets it back. Without
    // the flag, an early wake-up would have its `busy` overwritten and a waiting tool could leave
    // just before a pass.
    std::lock_guard lock(q.mu);
    if (!*woken) {
      q.busy = false;
      q.idle_cv.notify_all();
    }
  }
  // Runs however the wait ends: by wake-up, by timeout or by destruction of the coroutine. It
  // removes the callback, which refers to the queue, and sets `busy` because a pass follows a
  // timeout as well. The removal is done before the mutex is taken, since the callback locks that
  // same mutex.
  struct Unregister {
    AfterCallQueue& q;
    std::uint64_t id;
    ~Unregister() {
      if (id) q.wake.remove(id);
      std::lock_guard lock(q.mu);
      q.busy = true;
    }
  } unregister{q, id};
  // Wake-up and timeout are treated alike, so the result is dropped: either way the worker reads
  // the rows again.
  auto wait = rx.recv_for(clock, kAfterCallWorkerPeriod);
  (void)co_await std::move(wait);
}

// The static gives the task a lifetime as long as the process, so the reference may be held across
// the suspensions of a pass.
const AfterCallRunTask& default_execute() {
  static const AfterCallRunTask run = [](AfterCallServices services, std::string id) {
    return after_call_execute(std::move(services), std::move(id));
  };
  return run;
}

// Blocks on the database, so the worker calls it on the blocking pool.
Result<std::vector<std::string>> pending_calls(EngineContext& ctx) {
  return db::with_db(*ctx.db(), [](db::Connection& c) { return after_call_runs_pending(c); });
}

// One run of a pass as a task of its own; its end (a failure too, which is
// dropped) is told to the pass.
boost::asio::awaitable<void> run_and_tell(boost::asio::awaitable<void> run, runtime::Sender<bool> ended) {
  // The exception stops here so that the message below is still sent; run_pass counts these
  // messages and would otherwise wait for an end that never comes.
  try {
    co_await std::move(run);
  } catch (const std::exception&) {
  }
  ended.try_send(true);
}

// Starts the pass's runs in queue order, at most `at_once` under way: each
// run that ends lets the next one start. Returns once all have ended. The
// runs start on the pass's own network thread, whose queue takes them in
// the order they are handed over; spread over the threads, a later run
// could start before an older one.
boost::asio::awaitable<void> run_pass(AfterCallServices services, const AfterCallRunTask& execute,
                                      std::vector<std::string> calls, std::size_t at_once) {
  // The cast is valid only while the pass runs on an executor of an io_context; started on another
  // kind of executor, this would be undefined behaviour.
  auto& io = static_cast<boost::asio::io_context&>(
      boost::asio::query(co_await boost::asio::this_coro::executor, boost::asio::execution::context));
  auto [ended_tx, ended_rx] = runtime::unbounded_channel<bool>();
  std::size_t under_way = 0;
  for (auto& id : calls) {
    // With `at_once` 2 and calls A, B, C: A and B start, then C waits until either of them ends,
    // which takes `under_way` from 2 to 1, and starts as the second one again. `at_once` must be
    // at least 1, or the first call would wait for an end with nothing started.
    if (under_way == at_once) {
      (void)co_await ended_rx.recv();
      --under_way;
    }
    // Each run gets its own copy of the services and owns its call id, so it depends on nothing in
    // the list being walked.
    runtime::spawn(io, run_and_tell(execute(services, std::move(id)), ended_tx)).detach();
    ++under_way;
  }
  // Drains one message per run still under way. The messages don't say which run ended; only their
  // number matters.
  for (; under_way > 0; --under_way) (void)co_await ended_rx.recv();
}

// How many runs of a pass are under way at once: half the blocking pool (at
// least one), so that runs each holding a thread of it (a local model) still
// leave threads to the commands.
std::size_t runs_at_once(const runtime::Runtime& rt) { return std::max(1u, rt.blocking_threads() / 2); }

// A start is about to give a wake-up: the queue counts as busy from now,
// so that a tool that waits for it never sees the gap.
void mark_busy(AfterCallQueue& q) {
  std::lock_guard lock(q.mu);
  q.busy = true;
}

}  // namespace

// The fallback is used both when the call names no agent and when agents_get yields none, so a
// call can still be run with the settings stored by an earlier run.
std::optional<AgentInput> after_call_resolve_agent(db::Connection& conn, const CallRecord& call,
                                                   std::optional<AgentInput> fallback) {
  if (!call.agent_id) return fallback;
  auto agent = db::agents_get(conn, *call.agent_id);
  if (!agent) return fallback;
  return std::move(agent).value().input;
}

// The refusals are tried in order and the first one that applies is the message the user sees: an
// agent that is switched off and also lacks instructions is reported as switched off.
Result<AgentInput> after_call_can_run(db::Connection& conn, const CallRecord& call,
                                      const std::vector<CallTurn>& turns) {
  if (call.status == CallStatus::live) return app_error_invalid_input(i18n::tr(kAfterCallStillLive));
  // The newest run's stored agent serves as the fallback; a call without any run has none, and is
  // refused if its agent is gone too.
  CV_TRY(latest, after_call_run_latest(conn, call.id));
  std::optional<AgentInput> fallback;
  if (latest) fallback = std::move(latest->agent);
  std::optional<AgentInput> agent = after_call_resolve_agent(conn, call, std::move(fallback));
  if (!agent) return app_error_invalid_input(i18n::tr(kAfterCallAgentGone));
  if (!agent->after_call.enabled) return app_error_invalid_input(i18n::tr(kAfterCallTurnOnToRun));
  if (blank(agent->after_call.instructions)) return app_error_invalid_input(i18n::tr(kAfterCallWriteToRun));
  if (agent->privacy.no_personal_data) return app_error_invalid_input(i18n::tr(kAfterCallPrivacyNoRun));
  bool spoke = false;
  for (const CallTurn& t : turns) {
    // Only the caller's turns count: a transcript with nothing but the agent's greeting is refused
    // as having nothing to process.
    if (t.role == TurnRole::caller && !blank(t.text)) {
      spoke = true;
      break;
    }
  }
  if (!spoke) return app_error_invalid_input(i18n::tr(kAfterCallNoTranscript));
  return std::move(*agent);
}

AfterCallServices after_call_services(const std::shared_ptr<EngineContext>& ctx, runtime::Runtime& rt) {
  // The sink holds the context weakly, so a stored copy of the sink doesn't by itself keep the
  // context alive. An event sent after the context is gone, or while no host is installed, is
  // dropped.
  std::weak_ptr<EngineContext> weak = ctx;
  EventSink events = [weak](std::string_view name, json::Value payload) {
    auto shared = weak.lock();
    if (!shared) return;
    auto services = shared->services();
    if (services && services->env.host) services->env.host->emit(name, std::move(payload));
  };
  return AfterCallServices{ctx, &rt, std::move(events)};
}

std::optional<AfterCallServices> after_call_services(EngineContext& ctx) {
  auto services = ctx.services();
  // The runs need shared ownership of the context, and a plain reference can't give it, so it is
  // taken from the installed host. The pointer comparison below makes sure that host serves this
  // very context and not another one.
  std::shared_ptr<EngineContext> shared = services && services->env.host ? services->env.host->context() : nullptr;
  if (!services || !services->env.rt || shared.get() != &ctx) {
    log::error(kModule, "după apel: serviciile motorului nu sunt instalate; rulările rămân în așteptare");
    return std::nullopt;
  }
  return after_call_services(shared, *services->env.rt);
}

void after_call_wake(const AfterCallServices& services) {
  AfterCallQueue& q = services.ctx->after_call();
  bool first = false;
  {
    std::lock_guard lock(q.mu);
    // exchange returns the earlier value, so of several callers at the same moment exactly one
    // sees false and starts the worker.
    first = !q.started.exchange(true);
    // Busy from the start: the first pass begins without a wait.
    if (first) q.busy = true;
  }
  if (first) services.rt->spawn(after_call_worker(services)).detach();
  // Given on the first start too. The new worker reads the rows without waiting for it, so this
  // wake-up leads to one more pass, which costs only a read when nothing is pending.
  q.wake.notify_one();
}

void after_call_wake(EngineContext& ctx) {
  if (auto services = after_call_services(ctx)) after_call_wake(*services);
}

// The services are taken by value and live in the coroutine's frame; their shared context keeps
// the queue behind `q` alive for as long as the worker exists.
boost::asio::awaitable<void> after_call_worker(AfterCallServices services) {
  AfterCallQueue& q = services.ctx->after_call();
  runtime::Runtime& rt = *services.rt;
  for (;;) {
    std::vector<std::string> calls;
    {
      // Reading on the blocking pool keeps the network thread free; the lambda holds its own share
      // of the context while it runs there.
      auto read = rt.spawn_blocking([ctx = services.ctx] { return pending_calls(*ctx); });
      auto got = co_await std::move(read);
      // A failed read is an empty pass; the next one reads again.
      if (got) calls = std::move(got).value();
    }
    const AfterCallRunTask& execute = q.execute ? q.execute : default_execute();
    // The pass ends before the list is read again, so passes of this worker don't overlap and a
    // row still pending from one read isn't started twice.
    co_await run_pass(services, execute, std::move(calls), runs_at_once(rt));
    co_await wait_for_wake(q, rt.clock());
  }
}

void after_call_on_call_end(EngineContext& ctx, const CallRecord& call, const AgentInput& agent, bool caller_spoke) {
  const AfterCall& settings = agent.after_call;
  // Switched off with no instructions means never set up, and leaves no row. Switched off with
  // instructions written goes on and is recorded as skipped.
  if (!settings.enabled && blank(settings.instructions)) return;
  std::optional<SkipReason> reason;
  std::string message;
  // The first matching reason is the one stored, so the agent's settings take precedence over a
  // silent caller: a silent call to a switched-off agent is recorded as disabled.
  if (!settings.enabled) {
    reason = SkipReason::disabled;
    message = i18n::tr(kAfterCallSkipDisabled);
  } else if (blank(settings.instructions)) {
    reason = SkipReason::no_instructions;
    message = after_call_no_instruction_text();
  } else if (agent.privacy.no_personal_data) {
    reason = SkipReason::privacy;
    message = i18n::tr(kAfterCallSkipPrivacy);
  } else if (!caller_spoke) {
    reason = SkipReason::silent;
    message = i18n::tr(kAfterCallSkipSilent);
  }
  auto inserted = db::with_db(*ctx.db(), [&](db::Connection& c) -> Result<bool> {
    if (reason) return after_call_run_insert_skipped(c, call.id, *reason, agent, message, settings.instructions);
    return after_call_run_queue_auto(c, call.id, agent);
  });
  if (!inserted) {
    log::warn(kModule, "după apel {}: {}", call.id, inserted.error().text());
    return;
  }
  // False means the store added no row, so there is nothing to announce and no reason to wake the
  // worker.
  if (!inserted.value()) return;
  auto services = after_call_services(ctx);
  // The row is already stored at this point; without the engine services only its announcement and
  // the wake-up are left out.
  if (!services) return;
  const bool queued = !reason;
  if (queued) mark_busy(ctx.after_call());
  // Announced before the worker is woken, so that the interface sees the
  // run queued before it sees it running.
  services->rt->spawn([](AfterCallServices services, std::string call_id, bool queued) -> boost::asio::awaitable<void> {
    // The coroutine gets its data as parameters, which are copied into its frame. Captures would
    // belong to the temporary lambda, which is gone before the coroutine finishes.
    co_await after_call_progress_emit(services, call_id, 1);
    if (queued) after_call_wake(services);
  }(*services, call.id, queued)).detach();
}

Status after_call_start_manual(EngineContext& ctx, std::string_view call_id) {
  // Three outcomes come out of this block: an error (a refusal or the database), an empty optional
  // when the guarded insert queued nothing, and otherwise the number of the queued run.
  CV_TRY(run, db::with_db(*ctx.db(), [&](db::Connection& c) -> Result<std::optional<std::uint32_t>> {
           CV_TRY(call, db::calls_get_by_id(c, call_id));
           CV_TRY(turns, db::call_turns_list(c, call_id));
           CV_TRY(agent, after_call_can_run(c, call, turns));
           CV_TRY(queued, after_call_run_queue_manual(c, call_id, agent));
           if (!queued) return std::optional<std::uint32_t>();
           CV_TRY(latest, after_call_run_latest(c, call_id));
           // 0 stands for "no row found"; the run is then woken without being announced.
           return std::optional<std::uint32_t>(latest ? latest->run : 0);
         }));
  // The outer result has been unwrapped by CV_TRY, so this tests the optional: empty means another
  // run of the call is unfinished.
  if (!run) return app_error_new(codes::conflict, i18n::tr(kAfterCallAlreadyRunning));
  auto services = after_call_services(ctx);
  if (!services) return {};
  mark_busy(ctx.after_call());
  services->rt->spawn([](AfterCallServices services, std::string call_id, std::uint32_t run)
                          -> boost::asio::awaitable<void> {
    if (run > 0) co_await after_call_progress_emit(services, call_id, run);
    after_call_wake(services);
    after_call_data_changed(*services.ctx, call_id);
  }(*services, std::string(call_id), *run)).detach();
  return {};
}

void after_call_resume_interrupted(const AfterCallServices& services) {
  const std::filesystem::path& root = services.ctx->dirs().root;
  auto settled =
      db::with_db(*services.ctx->db(), [&](db::Connection& c) { return after_call_recover_at_startup(c, root); });
  // A failed recovery is only logged. The wake-up at the end is given regardless, so rows that are
  // already pending still get their run.
  if (!settled) {
    log::warn(kModule, "după apel: {}", settled.error().text());
  } else {
    if (settled.value().resumed + settled.value().interrupted > 0) {
      log::info(kModule, "după apel: {} rulări reluate, {} întrerupte de oprirea aplicației (nu se repetă singure)",
                settled.value().resumed, settled.value().interrupted);
    }
    if (settled.value().owned > 0) {
      log::info(kModule, "după apel: {} rulări în lucru în alt proces pornit, lăsate neatinse", settled.value().owned);
    }
  }
  after_call_wake(services);
}

bool after_call_wait_idle(EngineContext& ctx, std::chrono::milliseconds limit) {
  AfterCallQueue& q = ctx.after_call();
  std::unique_lock lock(q.mu);
  // Returns the predicate's last value, so it is false only when the queue is still busy at the
  // limit. `busy` begins as false, which makes a process that never started the worker idle at
  // once.
  return q.idle_cv.wait_for(lock, limit, [&q] { return !q.busy; });
}

namespace {

// The programs' hand-over at call end (the recovery at start-up is
// installed by the module's face, commands/engine/after_call_commands.cpp).
const bool installed = call_end_hooks_edit([](CallEndHooks& h) {
  // Registered during static initialisation, as the initialiser of a namespace-level constant. The
  // hook turns the caller's turn count into a yes or no: 0 turns is a silent caller, 1 or more
  // means the caller spoke.
  h.after_call_handoff = [](EngineContext& ctx, const CallRecord& call, const AgentInput& agent,
                            std::uint32_t caller_turns) { after_call_on_call_end(ctx, call, agent, caller_turns > 0); };
});

}  // namespace

}  // namespace corvane::engine
