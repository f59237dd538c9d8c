#pragma once
// The four agent templates and the blank agent: both built from the same new
// agent, its stages chosen for what is ready on this machine.
#include <array>

#include "app/app_state_handle.hpp"
#include "models/agent/new_agent.hpp"
#include "models/results/command_lists.hpp"
#include "providers/provider.hpp"

namespace corvane {

namespace runtime {
class Runtime;
}

// Speech-to-text, language model, text-to-speech.
using NewAgentStages = std::array<StageConfig, 3>;

// Name and description in the current interface language.
AgentTemplate template_label(AgentTemplateId id);

// The blank agent of the template's label with its greeting, prompt and
// colour (and, for orders, no cost in the webhook payload).
AgentInput template_agent_input(AgentTemplateId id, NewAgentStages stages, AgentLanguage language);

// The settings' interface language read as an agent language.
AgentLanguage agent_language_of(UiLanguage language);

// The stages a new agent of the language gets: the readiness of this machine
// (the local server asked within 1.5 s), each chosen provider's live list
// (2.5 s each, all at once), then the default choice per stage. Logged.
Async<NewAgentStages> new_agent_default_stages(runtime::Runtime& rt, App app, AgentLanguage language);

}  // namespace corvane
