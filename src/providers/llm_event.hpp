#pragma once
// One unit of a streamed language-model answer, shared by every model
// provider, and the stream that carries them to the consumer.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "lib/app_error.hpp"
#include "runtime/channel.hpp"

namespace corvane {

struct TokenUsage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

enum class StopReason : std::uint8_t { Stop = 0, ToolCalls = 1, MaxTokens = 2, Other = 3 };

namespace llm {
// The next piece of the answer's visible text.
struct TextDelta {
  std::string text;
  friend bool operator==(const TextDelta&, const TextDelta&) = default;
};
// The model starts the tool call number `index` of this answer.
struct ToolCallStart {
  std::string id;
  std::string name;
  std::uint32_t index = 0;
  friend bool operator==(const ToolCallStart&, const ToolCallStart&) = default;
};
// The next piece of the JSON text of call `index`'s arguments.
struct ToolCallArgsDelta {
  std::string text;
  std::uint32_t index = 0;
  friend bool operator==(const ToolCallArgsDelta&, const ToolCallArgsDelta&) = default;
};
// The provider's own form of the model's turn, sent back with the next request.
struct ProviderTurnContent {
  json::Value value;
  friend bool operator==(const ProviderTurnContent&, const ProviderTurnContent&) = default;
};
// The last event of a complete answer.
struct Finished {
  std::optional<TokenUsage> usage;
  StopReason reason = StopReason::Stop;
  friend bool operator==(const Finished&, const Finished&) = default;
};
}  // namespace llm

using LlmStreamEvent =
    std::variant<llm::TextDelta, llm::ToolCallStart, llm::ToolCallArgsDelta, llm::ProviderTurnContent, llm::Finished>;

// An event, or the error that ends the answer (always the last item).
using LlmStreamItem = std::variant<LlmStreamEvent, AppError>;
// The consumer's side: recv() yields items until the reader task has ended.
using LlmEventStream = runtime::Receiver<LlmStreamItem>;

}  // namespace corvane
