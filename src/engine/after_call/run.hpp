#pragma once
// One queued after-call run carried out: the call's pending run claimed,
// checked once more, handed to the after-call model with its tools, and
// closed with the outcome, the cost and the token counts. Everything it does
// shows in the journal, the log and the `after_call:progress` and
// `data:changed` events; it never reports to its caller.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "engine/after_call/services.hpp"
#include "i18n/text.hpp"
#include "models/agent/agent_input.hpp"
#include "models/enums.hpp"

namespace corvane::engine {

extern const i18n::Text kAfterCallNoInstruction;
extern const i18n::Text kAfterCallPrivacySkip;

// "Nu e scrisă nicio instrucțiune: modelul n-ar ști ce să facă." in the
// interface language.
std::string after_call_no_instruction_text();

// Whether the run of a call from `source` goes without effects: test calls
// follow the agent's `run_on_tests` (dry without an agent), unless the user
// started the run by hand.
bool after_call_run_is_dry(CallSource source, bool manual, const AgentInput* agent);

// `data:changed` for the call through the engine's host (nothing before the
// engine is installed).
void after_call_data_changed(EngineContext& ctx, std::string_view call_id);

// Runs the call's pending run, if it still is pending when claimed. Every
// database step runs on the services' blocking pool; times come from their
// clock.
boost::asio::awaitable<void> after_call_execute(AfterCallServices services, std::string call_id);

}  // namespace corvane::engine
