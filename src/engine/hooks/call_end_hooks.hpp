#pragma once
// Where a call session reaches the subsystems built above the engine: the
// knowledge step of a call start, the alerts raised or cleared when a call
// ends, and the hand-over to after-call processing. Each subsystem installs
// its operation here from its own file at load time (as the start-up hooks
// are installed); an operation nobody installed skips its step with one
// debug line. The alerts go through the context's alert sink by default
// (tests put their own operation in its place).
//   static const bool reg = corvane::engine::call_end_hooks_edit([](auto& h) {
//     h.after_call_handoff = [](corvane::engine::EngineContext& ctx, const corvane::CallRecord& c, ...) { ... };
//   });
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/app_error.hpp"
#include "models/agent/agent_input.hpp"
#include "models/call/call_record.hpp"

namespace corvane::engine {

class EngineContext;

// Alert causes by error code: 0 no credit, 1 key refused or missing,
// 2 rate limited, 3 provider unreachable or slow, 4 anything else.
std::uint8_t alert_cause_of_code(std::string_view code);
inline std::uint8_t alert_cause_of_code(const AppError& e) { return alert_cause_of_code(e.code); }

// An alert about one call's providers.
struct CallAlert {
  enum class Kind : std::uint8_t { failure, fallback };
  Kind kind = Kind::failure;
  std::string message;
  std::optional<std::string> provider;  // the provider that failed
  bool rescued = false;                  // failure: the call went to the owner
  std::string backup_label;              // fallback: the provider switched to, for people
  std::optional<std::uint8_t> stage;     // 0 transcription, 1 language model, 2 speech
  std::uint8_t cause = 4;                 // alert_cause_of_code of the error
  friend bool operator==(const CallAlert&, const CallAlert&) = default;
};

// Where an installation takes the alerts of its calls (the alerts module of
// the application); the engine reaches it through its context.
class CallAlertSink {
 public:
  virtual ~CallAlertSink() = default;
  virtual void raise(const CallAlert& alert) = 0;
  // After a call that worked; `no_switch` when no provider was replaced.
  virtual void clear(bool no_switch) = 0;
};

// The hooks' own operations, installed from the start: the call's alerts go
// to the context's sink (a context without one logs each one it drops).
struct CallEndHooks {
  // Completes the agent's knowledge for one call: the documents it may use
  // (`knowledge_doc_ids`) and its pinned documents appended to `prompt`.
  // Logs its own failures; never fails the start.
  std::function<void(EngineContext&, AgentInput& agent)> knowledge_session_prepare;
  std::function<void(EngineContext&, const CallAlert&)> alert_raise;
  // After a call that worked; `no_switch` when no provider was replaced.
  std::function<void(EngineContext&, bool no_switch)> alert_clear;
  // Queues the finished call for after-call processing (or records why it
  // is skipped).
  std::function<void(EngineContext&, const CallRecord&, const AgentInput&, std::uint32_t caller_turns)>
      after_call_handoff;
  // Sends the agent's post-call webhook with the completed call and stores
  // how the delivery went; `test` for calls made from the application.
  std::function<boost::asio::awaitable<void>(EngineContext&, const CallRecord&, const AgentInput&, bool test)>
      post_call_webhook_deliver;
};

// Changes the process's hooks under their lock; returns true (for static
// registration).
bool call_end_hooks_edit(const std::function<void(CallEndHooks&)>& edit);
// A copy of the process's hooks.
CallEndHooks call_end_hooks();

// The hook's call, or one debug line naming the skipped step.
void call_hooks_knowledge_prepare(EngineContext& context, AgentInput& agent);
void call_hooks_alert_raise(EngineContext& context, const CallAlert& alert);
void call_hooks_alert_clear(EngineContext& context, bool no_switch);
boost::asio::awaitable<void> call_hooks_post_call_webhook(EngineContext& context, const CallRecord& call,
                                                         const AgentInput& agent, bool test);
void call_hooks_after_call_handoff(EngineContext& context, const CallRecord& call, const AgentInput& agent,
                                   std::uint32_t caller_turns);

}  // namespace corvane::engine
