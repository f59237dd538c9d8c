/*
 * Keeps one process-wide table of replaceable operations and runs the matching one at each step of
 * a call. Each call_hooks_ function copies the table under the lock, then runs the operation with
 * the lock released, so a slow one does not hold up the others. An empty operation means the step
 * is skipped with a debug line.
 */
#include "engine/hooks/call_end_hooks.hpp"

#include <mutex>

#include "base/log.hpp"
#include "engine/context.hpp"

namespace corvane::engine {

namespace {

// Built on first use, as is the table in hooks(), so a static initialiser in another file can
// register before this file's own statics would be ready.
std::mutex& hooks_mutex() {
  static std::mutex mu;
  return mu;
}
void skipped(std::string_view step) { log::debug("engine/hooks", "pasul {} lipsește din această versiune; omis", step); }

void alert_dropped(std::string_view step) {
  log::warn("engine/hooks", "alertă nefolosită ({}): instalarea nu are alerte", step);
}

CallEndHooks initial_hooks() {
  CallEndHooks h;
  h.alert_raise = [](EngineContext& context, const CallAlert& alert) {
    if (CallAlertSink* sink = context.alerts()) return sink->raise(alert);
    alert_dropped("alert_raise");
  };
  h.alert_clear = [](EngineContext& context, bool no_switch) {
    if (CallAlertSink* sink = context.alerts()) return sink->clear(no_switch);
    alert_dropped("alert_clear");
  };
  return h;
}

CallEndHooks& hooks() {
  static CallEndHooks h = initial_hooks();
  return h;
}

}  // namespace

std::uint8_t alert_cause_of_code(std::string_view code) {
  if (code == codes::no_credit) return 0;
  if (code == codes::missing_key || code == codes::unauthorized) return 1;
  if (code == codes::rate_limited) return 2;
  if (code == codes::timeout || code == codes::network || code == codes::provider_unavailable) return 3;
  return 4;
}

// The edit runs with the lock held and the mutex is not recursive: it must not call call_end_hooks
// or call_end_hooks_edit itself.
bool call_end_hooks_edit(const std::function<void(CallEndHooks&)>& edit) {
  std::lock_guard lock(hooks_mutex());
  edit(hooks());
  return true;
}

CallEndHooks call_end_hooks() {
  std::lock_guard lock(hooks_mutex());
  return hooks();
}

void call_hooks_knowledge_prepare(EngineContext& context, AgentInput& agent) {
  auto h = call_end_hooks();
  if (!h.knowledge_session_prepare) return skipped("knowledge_session_prepare");
  h.knowledge_session_prepare(context, agent);
}

void call_hooks_alert_raise(EngineContext& context, const CallAlert& alert) {
  auto h = call_end_hooks();
  if (!h.alert_raise) return skipped("alert_raise");
  h.alert_raise(context, alert);
}

void call_hooks_alert_clear(EngineContext& context, bool no_switch) {
  auto h = call_end_hooks();
  if (!h.alert_clear) return skipped("alert_clear");
  h.alert_clear(context, no_switch);
}

boost::asio::awaitable<void> call_hooks_post_call_webhook(EngineContext& context, const CallRecord& call,
                                                         const AgentInput& agent, bool test) {
  // The copy lives in the coroutine frame, so the operation outlasts the await even if the table
  // is edited meanwhile. The context, call and agent are references the caller must keep alive
  // until completion.
  auto h = call_end_hooks();
  if (!h.post_call_webhook_deliver) {
    skipped("post_call_webhook_deliver");
    co_return;
  }
  co_await h.post_call_webhook_deliver(context, call, agent, test);
}

void call_hooks_after_call_handoff(EngineContext& context, const CallRecord& call, const AgentInput& agent,
                                   std::uint32_t caller_turns) {
  auto h = call_end_hooks();
  if (!h.after_call_handoff) return skipped("after_call_handoff");
  h.after_call_handoff(context, call, agent, caller_turns);
}

}  // namespace corvane::engine
