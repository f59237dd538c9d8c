#pragma once
// Asking a language model through a fallback chain, for the verbs that test
// the relay by hand.
#include <cstdint>
#include <memory>
#include <optional>

#include "providers/hub.hpp"
#include "providers/provider.hpp"

namespace corvane::dev {

// Builds the chain of `primary` and `backup` (no local engine) for the agent
// language `agent_lang` (0 ro, 1 en, 2 it, 3 es), sends the request through
// the answer relay and prints its items as llm_print_stream does, then one
// line per switch of the chain:
//   switch: llm FROM/MODEL -> TO/MODEL [CODE] REASON
// 0 when the answer ended without an error, else 1.
int llm_print_through_chain(std::shared_ptr<ProviderHub> hub, ProviderContext ctx, StageConfig primary,
                            std::optional<StageConfig> backup, std::uint8_t agent_lang, ChatRequest request);

}  // namespace corvane::dev
