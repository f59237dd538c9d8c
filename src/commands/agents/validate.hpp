#pragma once
// The one check every agent passes before it is stored or tried out: the
// edited agent is examined in a fixed order, the first problem ends it with
// `invalid_input` in the interface language, and otherwise the agent comes
// back normalised (texts trimmed, lists cleaned of blanks and repeats,
// numbers clamped, blank optional values removed, missing tool ids filled).
#include <functional>

#include "engine/languages/language_support.hpp"
#include "i18n/text.hpp"
#include "base/result.hpp"
#include "models/agent/agent_input.hpp"

namespace corvane {

struct AppState;

namespace texts {
extern const i18n::Text kAgentNameEmpty;
extern const i18n::Text kAgentNameTooLong;
extern const i18n::Text kAgentStageMissing;
extern const i18n::Text kAgentLanguageStages;
extern const i18n::Text kAgentVadRange;
extern const i18n::Text kAgentDurationRange;
extern const i18n::Text kAgentSilenceRange;
extern const i18n::Text kAgentTransferMissing;
extern const i18n::Text kAgentTransferFormat;
extern const i18n::Text kAgentWebhookUrl;
extern const i18n::Text kAgentAfterCallInstructions;
}  // namespace texts

// The installed local voices, asked for only when an "auto" agent without
// language profiles needs its default profiles (the read may touch the disk).
using VoiceCatalogLoad = std::function<engine::VoiceCatalog()>;

// None: the catalogue the process holds.
Result<AgentInput> validate_agent_input(AgentInput input, const VoiceCatalogLoad& catalog = {});
// The same with the voices installed in the application's models folder.
Result<AgentInput> validate_agent_input_for(const AppState& state, AgentInput input);

}  // namespace corvane
