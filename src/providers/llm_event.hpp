#pragma once
// One unit of a streamed language-model answer, shared by every model
// provider, and the stream that carries them to the consumer.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "base/app_error.hpp"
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
// Items that no channel carries: the consumer's own receives produce them
// (one receive at a time, from one task), so nothing runs between the
// consumer and where the items come from.
class LlmStreamSource {
 public:
  virtual ~LlmStreamSource() = default;
  // The next item; nullopt once the stream has ended. Throws
  // operation_aborted when the receiving task is cancelled.
  virtual boost::asio::awaitable<std::optional<LlmStreamItem>> next() = 0;
};

// The consumer's side: recv() yields items until the stream has ended,
// from the channel a reader task fills or from a source.
class LlmEventStream {
 public:
  LlmEventStream() = default;
  LlmEventStream(runtime::Receiver<LlmStreamItem> rx) : rx_(std::move(rx)) {}
  explicit LlmEventStream(std::unique_ptr<LlmStreamSource> source) : source_(std::move(source)) {}

  boost::asio::awaitable<std::optional<LlmStreamItem>> recv() { return source_ ? source_->next() : rx_.recv(); }

  // The channel behind the stream, for a reader that polls it or bounds
  // its waits; nullptr when a source produces the items.
  runtime::Receiver<LlmStreamItem>* channel() { return source_ ? nullptr : &rx_; }

 private:
  runtime::Receiver<LlmStreamItem> rx_;
  std::unique_ptr<LlmStreamSource> source_;
};

}  // namespace corvane
