/*
 * Starts calls, ends them all at shutdown, and prepares the voice and chat tests. Real and test
 * calls both go through `call_session_start`, which passes the start gate before it builds the
 * session. At shutdown every live call is told to end, then the collected tasks are awaited up to
 * a limit. For a test, the agent is resolved first, from a draft or from the database, and then
 * handed to the voice or chat starter.
 */
#include "engine/session_start.hpp"

#include <future>

#include "db/agents.hpp"
#include "db/numbers_rules.hpp"
#include "engine/hooks/call_end_hooks.hpp"
#include "engine/session/teardown.hpp"
#include "engine/live_calls.hpp"
#include "i18n/text.hpp"
#include "models/agent/tool_checks.hpp"
#include "models/call/live_events.hpp"
#include "runtime/runtime.hpp"
#include "util/ids.hpp"

namespace corvane::engine {

CORVANE_TEXT(kChooseAgentToTest, "engine.choose_agent_to_test", "Alege agentul de testat.",
             "Choose the agent to test.", "Scegli l'agente da provare.", "Elige el agente que quieres probar.");
CORVANE_TEXT(kEngineNotInstalled, "engine.not_installed", "Motorul de apeluri nu este pornit.",
             "The call engine isn't running.", "Il motore delle chiamate non è avviato.",
             "El motor de llamadas no está en marcha.");

// ---- the process's sessions ----

void SessionTasks::add(runtime::JoinHandle<void> task) {
  std::lock_guard lock(mu_);
  // Finished handles are removed on each add, so the list doesn't grow with every call the process
  // has served. Those that finish after the last add remain, and `size` counts them.
  std::erase_if(tasks_, [](const runtime::JoinHandle<void>& t) { return t.is_finished(); });
  tasks_.push_back(std::move(task));
}

std::vector<runtime::JoinHandle<void>> SessionTasks::take_all() {
  std::lock_guard lock(mu_);
  // The list is emptied under the lock, so each handle goes to one caller only.
  return std::exchange(tasks_, {});
}

std::size_t SessionTasks::size() {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

std::shared_ptr<EngineServices> engine_services_make(EngineEnv env) {
  // A teardown already set in `env` is kept; the default fills in only when there is none.
  if (!env.teardown) env.teardown = call_session_teardown;
  auto services = std::make_shared<EngineServices>();
  services->env = std::move(env);
  return services;
}

std::shared_ptr<EngineServices> engine_services(const EngineContext& context) { return context.services(); }

Result<CallSessionHandle> call_session_start(EngineContext& context, CallStartRequest request) {
  // The guard has to live until the build returns, so that a start is counted at the gate for its
  // whole duration. A closed gate gives no guard, and the call is refused before any work is done.
  auto guard = context.sessions()->call_start_gate_enter();
  if (!guard) return call_start_refused_error();
  // Works on the agent inside the request, so it has to come before the request is moved into the
  // build.
  call_hooks_knowledge_prepare(context, request.agent);
  auto services = engine_services(context);
  if (!services) return app_error_new(codes::internal, i18n::tr(kEngineNotInstalled));
  return call_session_build(services->env, std::move(request));
  // The guard is released here, after the build, whatever it gave.
}

namespace {

boost::asio::awaitable<void> join_all(std::vector<runtime::JoinHandle<void>> tasks,
                                      std::shared_ptr<std::promise<void>> done) {
  for (auto& t : tasks) {
    // A failure is swallowed per task, so the remaining sessions are still awaited and the promise
    // below is still fulfilled.
    try {
      co_await t.join();
    } catch (const std::exception&) {
      // A session that failed has ended all the same.
    }
  }
  done->set_value();
}

}  // namespace

bool engine_sessions_stop(EngineContext& context, std::chrono::milliseconds limit) {
  for (const LiveCallEntry& e : context.sessions()->live_calls_list()) {
    // All calls are told to end before the waiting starts, so they wind down side by side and
    // share one limit. Entries without a command channel are skipped.
    if (e.commands) (void)e.commands->send(SessionCommand{SessionCommand::Kind::end, {}, EndReasonKind::app_stopped});
  }
  auto services = engine_services(context);
  if (!services || !services->env.rt) return true;
  auto tasks = services->tasks.take_all();
  if (tasks.empty()) return true;
  // Shared with `join_all`, so the promise doesn't depend on this function's frame, which may be
  // left on time-out.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  auto waiter = services->env.rt->spawn(join_all(std::move(tasks), done));
  // Blocks the calling thread for up to `limit`, so it must not be a thread the runtime needs to
  // finish the sessions. False means some session was still running when the time was up.
  return finished.wait_for(limit) == std::future_status::ready;
  // On time-out the waiter is dropped here, which cancels the sessions left.
}

// ---- test sessions ----

namespace {

std::mutex& draft_check_mu() {
  static std::mutex m;
  return m;
}
TestDraftCheck& draft_check_slot() {
  static TestDraftCheck check;
  return check;
}
// Returns a copy, so the check itself runs without the lock and may take its time or even install
// another one.
TestDraftCheck draft_check() {
  std::lock_guard lock(draft_check_mu());
  return draft_check_slot();
}

}  // namespace

void test_draft_check_install(TestDraftCheck check) {
  std::lock_guard lock(draft_check_mu());
  draft_check_slot() = std::move(check);
}

bool test_draft_check_installed() { return static_cast<bool>(draft_check()); }

Result<std::pair<std::optional<std::string>, AgentInput>> test_agent_resolve(EngineContext& context,
                                                                             const TestStartRequest& request) {
  // A draft takes precedence when both are given; `agent_id` then only names the stored agent that
  // the draft belongs to.
  if (request.draft) {
    TestDraftCheck check = draft_check();
    if (!check) return app_error_new(codes::internal, i18n::tr(kEngineNotInstalled));
    CV_TRY(draft, check(context, *request.draft));
    std::optional<std::string> agent_id;
    if (request.agent_id) {
      auto stored = db::db_agent_get_locked(*context.db(), *request.agent_id);
      if (stored) {
        // The stored agent's header reference replaces whatever the draft carried, and the draft's
        // tools are restricted against the stored ones. Both happen before the draft is returned,
        // so the session never sees the submitted values.
        draft.webhooks.auth_header_ref = stored.value().input.webhooks.auth_header_ref;
        test_draft_restrict_secrets(stored.value().input.tools, draft.tools);
        agent_id = request.agent_id;
      }
      // An agent that can't be read (deleted meanwhile) is no agent to record
      // the call under: the draft is tested without one.
    }
    return std::pair{std::move(agent_id), std::move(draft)};
  }
  if (request.agent_id) {
    auto stored = db::db_agent_get_locked_str(*context.db(), *request.agent_id);
    // Here the stored agent is the one to test, so failing to read it is an error, unlike in the
    // draft case above.
    if (!stored) return stored.error();
    return std::pair{std::optional<std::string>(stored.value().id), std::move(stored).value().input};
  }
  return app_error_new(codes::invalid_input, i18n::tr(kChooseAgentToTest));
}

void ChatTestTransport::set_call_id(std::string call_id) {
  std::lock_guard lock(mu_);
  call_id_ = std::move(call_id);
}

void ChatTestTransport::send_audio(std::span<const std::int16_t> samples) {
  std::optional<std::string> id;
  {
    std::lock_guard lock(mu_);
    // The id is copied out so that encoding and sending happen without the lock. Audio that
    // arrives before `set_call_id` has run has no call to be labelled with and is dropped.
    id = call_id_;
  }
  if (!id || !sink_) return;
  CallAudioEvent e;
  e.call_id = std::move(*id);
  e.sample_rate = 16000;
  append_pcm16_base64(e.pcm16_b64, samples);
  events_send(sink_, events_envelope_call_audio(e));
}

std::string voice_test_token() { return one_time_token(); }

std::optional<std::string> test_caller_number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Text that normalizes to nothing counts as no number, so the call never carries an empty one.
  std::string n = db::number_normalize(*text);
  if (n.empty()) return std::nullopt;
  return n;
}

Result<VoiceTestStart> test_voice_session_start(EngineContext& context, std::optional<std::string> agent_id,
                                                AgentInput agent, std::optional<std::string> caller_number) {
  std::string token = voice_test_token();
  CallStartRequest request;
  request.agent = std::move(agent);
  request.agent_id = std::move(agent_id);
  request.from_number = std::move(caller_number);
  // The same token goes into the request and back to the caller, which is how the two sides of the
  // media connection can be matched.
  request.media_token = token;
  request.voice_input = true;
  request.voice_output = true;
  request.source = CallSource::test_voice;
  auto handle = call_session_start(context, std::move(request));
  if (!handle) return handle.error();
  return VoiceTestStart{std::move(handle).value(), std::move(token)};
}

Result<CallSessionHandle> test_chat_session_start(EngineContext& context, EventSink sink,
                                                  std::optional<std::string> agent_id, AgentInput agent, bool speak,
                                                  std::optional<std::string> caller_number) {
  auto transport = std::make_shared<ChatTestTransport>(std::move(sink));
  CallStartRequest request;
  request.agent = std::move(agent);
  request.agent_id = std::move(agent_id);
  request.from_number = std::move(caller_number);
  // The request shares the transport with this function, because the call id that its audio events
  // need is known only once the session has started.
  request.transport = transport;
  request.voice_input = false;
  request.voice_output = speak;
  request.source = CallSource::test_chat;
  auto handle = call_session_start(context, std::move(request));
  if (!handle) return handle.error();
  transport->set_call_id(handle.value().call_id);
  return handle;
}

std::optional<LiveCallEntry> test_session_find(LiveCallRegistry& registry, const std::string& session_id) {
  return registry.live_call_find_session(session_id);
}

}  // namespace corvane::engine
