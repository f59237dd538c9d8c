#pragma once
// The after-call queue: pending runs are rows of `after_call_runs`, taken by
// one worker task per process. Runs get there three ways: at the end of a
// call (or a skipped row records why not), by hand from the interface, and
// at start-up, when runs an exit cut short are settled and the unstarted
// ones queued again. At most one unfinished run per call is kept by the
// guarded inserts of the store, not by locks here.
//
// The worker starts with the first wake-up of the process and never ends: each pass runs every pending run as
// a task of its own, in queue order and at most half the blocking pool at once (thousands at once, as after a
// crash, would queue each interface command behind all their database work), and waits for all of them; then it
// waits for a wake-up or 60 seconds on the runtime's clock. A wake-up given during a pass is kept (one at most)
// and starts the next pass at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/sqlite.hpp"
#include "engine/after_call/services.hpp"
#include "i18n/text.hpp"
#include "base/result.hpp"
#include "models/agent/agent_input.hpp"
#include "models/call/call_record.hpp"
#include "models/call/call_turn.hpp"
#include "runtime/notify.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::engine {

// How long the worker waits for a wake-up before it looks again.
inline constexpr std::chrono::seconds kAfterCallWorkerPeriod{60};

// What the worker runs for one pending call.
using AfterCallRunTask = std::function<boost::asio::awaitable<void>(AfterCallServices, std::string call_id)>;

// Lives in AppState; the engine reaches it through its context.
struct AfterCallQueue {
  runtime::Notify wake;
  std::atomic<bool> started{false};  // set once, by whoever starts the worker
  // after_call_execute when empty; the queue's tests and benchmark set a
  // double before the first wake-up.
  AfterCallRunTask execute;

  // Whether a pass is under way or about to start (a wake-up has reached the
  // waiting worker, or a start is about to give one): what a tool waits on
  // before it exits.
  std::mutex mu;
  std::condition_variable idle_cv;
  bool busy = false;
};

// The services of the runs on `rt`: the context, the runtime, and events that
// go to the engine's host (looked up as each is sent, so that a run started
// before the engine is installed still reaches it).
AfterCallServices after_call_services(const std::shared_ptr<EngineContext>& ctx, runtime::Runtime& rt);
// The same on the installed engine services; none (logged) before the
// engine is installed.
std::optional<AfterCallServices> after_call_services(EngineContext& ctx);

extern const i18n::Text kAfterCallStillLive;
extern const i18n::Text kAfterCallAgentGone;
extern const i18n::Text kAfterCallTurnOnToRun;
extern const i18n::Text kAfterCallWriteToRun;
extern const i18n::Text kAfterCallPrivacyNoRun;
extern const i18n::Text kAfterCallNoTranscript;
extern const i18n::Text kAfterCallAlreadyRunning;
extern const i18n::Text kAfterCallSkipDisabled;
extern const i18n::Text kAfterCallSkipPrivacy;
extern const i18n::Text kAfterCallSkipSilent;

// The live agent of the call when it still exists, else `fallback` (the
// configuration stored with the run), which may be none.
std::optional<AgentInput> after_call_resolve_agent(db::Connection& conn, const CallRecord& call,
                                                   std::optional<AgentInput> fallback);

// The agent a manual run of the call would use, or why it may not start
// (`invalid_input`), or the database error. On the locked connection.
Result<AgentInput> after_call_can_run(db::Connection& conn, const CallRecord& call,
                                      const std::vector<CallTurn>& turns);

// Starts the worker when nobody has, then gives a wake-up.
void after_call_wake(const AfterCallServices& services);
// The same on the installed engine services (logged and dropped before the
// engine is installed).
void after_call_wake(EngineContext& ctx);

// The worker task; never returns (ends when cancelled with its runtime).
boost::asio::awaitable<void> after_call_worker(AfterCallServices services);

// The call-end hand-over: queues run 1 of the finished call, or records a
// skipped run with its reason, or nothing when after-call was never set up
// for the agent. Failures are logged.
void after_call_on_call_end(EngineContext& ctx, const CallRecord& call, const AgentInput& agent, bool caller_spoke);

// Queues a manual run of the call: the can-run refusals, `conflict` while a
// run of the call is unfinished, or the database error. Returns once the
// run is queued; its announcement and the wake-up follow on the runtime.
Status after_call_start_manual(EngineContext& ctx, std::string_view call_id);

// Start-up: settles the runs the last exit cut short, logs the counts when
// any, then wakes the worker.
void after_call_resume_interrupted(const AfterCallServices& services);

// Blocks the calling thread (never a runtime thread) until the worker, if
// one was started, has no pass under way and no wake-up kept. False when
// `limit` passed first.
bool after_call_wait_idle(EngineContext& ctx, std::chrono::milliseconds limit);

}  // namespace corvane::engine
