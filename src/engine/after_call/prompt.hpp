#pragma once
// The user message of the after-call model: the call's data, what the same
// number said in earlier calls, the transcript (a summary of its first part
// first when the call was too long) and the tools earlier runs on this call
// already called, each between its own tags. Romanian whatever the
// interface language. Pure.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/memory/after_call_facts.hpp"

namespace corvane::engine {

// Every < written as ‹ and every > as ›, so that no inserted text can open
// or close one of the message's tags.
std::string after_call_neutralise(std::string_view text);

// Every text it inserts is neutralised (lines already neutralised stay as
// they are). Ends with "</transcriere>" or "</rulari_anterioare>".
std::string render_after_call_memory_block(const AfterCallFacts& call, const std::optional<std::string>& summary,
                                           const std::vector<std::string>& lines,
                                           const std::vector<std::string>& previous_tools);

}  // namespace corvane::engine
