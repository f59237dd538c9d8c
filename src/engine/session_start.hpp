#pragma once
// The one door of every call session (carrier, SIP and test calls): the
// start gate, the knowledge step and the session build. Beside it, what the
// process's sessions run on (installed once at start-up), the tasks of the
// sessions started, and the test sessions of the interface: the agent a test
// runs, the chat test's transport and the two test starters.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/context.hpp"
#include "engine/session/session.hpp"
#include "base/result.hpp"
#include "models/agent/agent_input.hpp"
#include "models/events/event_sink.hpp"

namespace corvane::engine {

// The tasks of the sessions started through the test doors, kept so that
// their sessions run on by themselves and so that a program ending can wait
// for their teardown.
class SessionTasks {
 public:
  // Keeps the task; handles of tasks already finished are dropped.
  void add(runtime::JoinHandle<void> task);
  std::vector<runtime::JoinHandle<void>> take_all();
  std::size_t size();

 private:
  std::mutex mu_;
  std::vector<runtime::JoinHandle<void>> tasks_;
};

// What every call session of the process runs on.
struct EngineServices {
  EngineEnv env;
  SessionTasks tasks;
};

// The services of a session environment (its teardown is the engine's own
// when none is given), for the application to install once, before any call
// can start.
std::shared_ptr<EngineServices> engine_services_make(EngineEnv env);
// None before the install.
std::shared_ptr<EngineServices> engine_services(const EngineContext& context);

// Passes the start gate (refused with `conflict` while an update installs),
// completes the agent's knowledge and builds the session. The gate's count
// is held until the build has returned, whatever its outcome.
Result<CallSessionHandle> call_session_start(EngineContext& context, CallStartRequest request);

// Ends every live session with `app_stopped` and waits, at most `limit`, for
// the tasks of the sessions started so far; false when some were still
// running (they are then cancelled with the runtime).
bool engine_sessions_stop(EngineContext& context, std::chrono::milliseconds limit);

// ---- test sessions ----

// The check a test draft passes: the one every stored agent passes. It lives
// with the agent commands, which install it when the program loads.
using TestDraftCheck = std::function<Result<AgentInput>(const EngineContext& context, AgentInput draft)>;
void test_draft_check_install(TestDraftCheck check);
bool test_draft_check_installed();

// The agent of a test and the agent id the test call is recorded under: the
// checked draft before the stored agent. A draft run under a stored agent
// keeps that agent's webhook authorisation reference, and reaches its secret
// tool headers only for tools still aimed at the stored tool's server.
Result<std::pair<std::optional<std::string>, AgentInput>> test_agent_resolve(EngineContext& context,
                                                                             const TestStartRequest& request);

// The chat test's call leg: the agent's audio as `call:audio` events once the
// call id is known; nothing else to do; no transfer.
class ChatTestTransport final : public CallTransport {
 public:
  explicit ChatTestTransport(EventSink sink) : sink_(std::move(sink)) {}
  void send_audio(std::span<const std::int16_t> samples) override;
  void clear() override {}
  void end(CallStatus, std::string_view) override {}
  void set_call_id(std::string call_id);

 private:
  EventSink sink_;
  std::mutex mu_;
  std::optional<std::string> call_id_;
};

// A voice test's one-time media token: 32 hexadecimal digits of a new UUID
// and 8 base-62 characters.
std::string voice_test_token();

// A caller number as a test gives it, normalised; none when nothing is left.
std::optional<std::string> test_caller_number(const std::optional<std::string>& text);

struct VoiceTestStart {
  CallSessionHandle handle;
  std::string token;
};
Result<VoiceTestStart> test_voice_session_start(EngineContext& context, std::optional<std::string> agent_id,
                                                AgentInput agent, std::optional<std::string> caller_number);
Result<CallSessionHandle> test_chat_session_start(EngineContext& context, EventSink sink,
                                                  std::optional<std::string> agent_id, AgentInput agent, bool speak,
                                                  std::optional<std::string> caller_number);

// A copy of the registry entry of a session id (sender and live state shared).
std::optional<LiveCallEntry> test_session_find(LiveCallRegistry& registry, const std::string& session_id);

extern const i18n::Text kChooseAgentToTest;
extern const i18n::Text kEngineNotInstalled;

}  // namespace corvane::engine
