#pragma once
// The end-of-call summary: the request that asks the agent's language model
// to summarise the conversation, extract what the caller said and judge the
// outcome; the reading of its answer; and the storing of the verdict.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "base/app_error.hpp"
#include "models/agent/agent_input.hpp"
#include "models/call/extracted_field.hpp"
#include "models/enums.hpp"
#include "providers/chat_records.hpp"

namespace corvane::engine {

// The model's answer as read.
struct CallSummary {
  std::optional<std::string> summary;
  std::vector<ExtractedField> extracted;
  std::optional<CallOutcome> verdict;  // never no_conversation
  std::optional<std::string> reason;   // partial and not_achieved only
  friend bool operator==(const CallSummary&, const CallSummary&) = default;
};

// The request's settings: no tools, temperature 0.2, 900 output tokens,
// streamed; at most two answers are read.
inline constexpr float kSummaryTemperature = 0.2f;
inline constexpr std::uint32_t kSummaryMaxTokens = 900;
inline constexpr int kSummaryAttempts = 2;

// The system and the user message of the request, from the conversation
// sent to the model during the call. The prompt is Romanian; the summary and
// the reason are asked for in the interface language.
std::pair<ChatMessage, ChatMessage> summary_request_build(const std::vector<ChatMessage>& history,
                                                          const AgentInput& agent, bool with_verdict);

// Reads the answer between its first "{" and its last "}"; none when there
// is no such span or it is not JSON.
std::optional<CallSummary> summary_answer_parse(std::string_view answer);

// The member `first` (else `second`) of an object: none when absent from
// both or `value` is no object; "" for null; a string trimmed; any other
// value as its compact JSON text.
std::optional<std::string> json_field_text(const json::Value& value, std::string_view first, std::string_view second);

// The first line (split at "\n", one "\r" before it dropped) that is not
// blank, trimmed.
std::optional<std::string> first_nonblank_line(std::string_view text);

// The verdict word compared after trim, fold and " "/"-" → "_"; none for
// any other word.
std::optional<CallOutcome> verdict_word_parse(std::string_view word);

// The error of two answers that held no usable JSON.
AppError summary_format_error();
extern const i18n::Text kSummaryFormatError;

}  // namespace corvane::engine
