#pragma once
// The owner told of a call the agent couldn't take ("Call not answered"),
// whichever way it came (a carrier's webhook, a SIP call).
#include <optional>
#include <string>

#include "base/app_error.hpp"
#include "i18n/phrase.hpp"
#include "models/agent/agent_input.hpp"

namespace corvane::engine {
class EngineContext;
}

namespace corvane::telephony {

// The error unworded: its own phrase, else its words.
i18n::Phrase not_answered_reason(const AppError& error);

// "Call not answered" with `body` (made with not_answered_reason), kept by
// the pages in their own language when the desktop can't show it, with the
// caller's number and, when the error is a key the provider refused at its
// last test, that key (its notice goes once the key passes a test). Blocking
// (it reads which keys were refused); nothing without the engine's services.
void call_not_answered_notify(engine::EngineContext& context, const AgentInput& agent, const AppError& error,
                              i18n::Phrase body, std::optional<std::string> caller);

}  // namespace corvane::telephony
