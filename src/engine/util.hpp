#pragma once
// Small operations the call session and its neighbours share: the calls view
// of an announced call, how an agent opens a call, the built-in greetings, the
// Romanian end-reason labels, the `data:changed` event, and a few text and
// instant helpers.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/agent/agent_input.hpp"
#include "models/call/call_record.hpp"
#include "models/call/data_changed.hpp"
#include "models/call/end_reason.hpp"
#include "models/settings.hpp"
#include "runtime/clock.hpp"

namespace corvane::engine {

class EngineHost;

// The stored call as the interface receives it: the three numbers masked when
// the settings' `mask_numbers` is on; nothing else changes.
CallRecord call_to_view(CallRecord call, const Settings& settings);

// The four built-in greetings (ro, en, it, es).
std::string_view builtin_greeting(std::uint8_t language);
// True when the trimmed text is exactly one of the four built-in greetings.
bool is_builtin_greeting(std::string_view text);
// The agent's explicit opening; else caller first when set; else generated
// for a blank or built-in greeting; else fixed.
OpeningMode opening_mode_resolve(const AgentInput& agent);

// The Romanian label of a reason, with ": " and its detail when it has one.
std::string end_reason_text(const CallEndReason& reason);
// A reason from a kind and a text: the text trimmed, kept when not empty.
CallEndReason end_reason_make(EndReasonKind kind, std::string_view text);

// `data:changed` for the entity and id through the host.
void emit_data_changed(EngineHost& host, DataEntity entity, const std::optional<std::string>& id);

// Trimmed; at most 160 characters, else the first 160 and "…".
std::string quote_trim_cut(std::string_view text);

// The instant until which a dictating caller's reply is held: 2.3 s after the
// end of speech for patience level 2 (high), 1.6 s for any other level.
runtime::TimePoint dictation_hold_until(runtime::TimePoint speech_end, std::uint8_t patience_level);

// One server of the after-call list with the problem it had, if any.
struct AfterCallServerProblem {
  std::optional<std::string> message;
};
// The note that replaces the after-call model run when the agent's after-call
// servers gave no tool; none when there is no server or some tool was found.
std::optional<std::string> after_call_no_tool_note(std::size_t tools_gathered,
                                                   const std::vector<AfterCallServerProblem>& servers);

// "ro" 0, "en" 1, "it" 2, "es" 3; any other text has no index.
std::optional<std::uint8_t> language_index_of(std::string_view code);

}  // namespace corvane::engine
