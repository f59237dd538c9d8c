#pragma once
// Two helpers of the agent commands: the messages that ask the language
// model to translate an agent's instructions into another interface
// language, and the check and clean-up of the agent's recognition vocabulary.
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "models/agent/advanced.hpp"
#include "providers/chat_records.hpp"

namespace corvane::engine {

// The system instruction (in the target language) and the user message (the
// text trimmed).
std::vector<ChatMessage> prompt_translation_messages(std::string_view text, std::uint8_t source,
                                                     std::uint8_t target);

// Normalises the terms (inner white space collapsed, blanks dropped, equal
// folded forms merged into the first, a boost of 1.0 made absent) or fails
// with `invalid_input`: a term over 60 characters, a boost outside 0.1..10,
// more than 100 terms.
Status stt_vocabulary_validate(std::vector<SttTerm>& vocabulary);

}  // namespace corvane::engine
