#pragma once
// Stream parser of Anthropic's Messages answers. Besides the records for the
// caller it rebuilds every content block of the model's turn (text,
// thinking with its signature, tool use with its complete input) and hands
// them back at the end, so the turn can be sent again unchanged.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "providers/llm_event.hpp"
#include "providers/sse.hpp"

namespace corvane {

struct AnthropicBlockEntry {
  std::string partial_json;
  json::Value block;
};

struct AnthropicStreamState {
  std::optional<std::string> stop_reason;
  std::optional<std::uint32_t> input_tokens;
  std::optional<std::uint32_t> output_tokens;
  std::map<std::uint32_t, AnthropicBlockEntry> blocks;
  bool finished = false;
};

Result<std::vector<LlmStreamEvent>> anthropic_stream_event(AnthropicStreamState& s, const SseEvent& ev);
std::vector<LlmStreamEvent> anthropic_stream_finish(AnthropicStreamState& s);

class AnthropicStreamParser {
 public:
  Result<std::vector<LlmStreamEvent>> on_event(const SseEvent& ev) { return anthropic_stream_event(state_, ev); }
  std::vector<LlmStreamEvent> finish() { return anthropic_stream_finish(state_); }

 private:
  AnthropicStreamState state_;
};

namespace texts {
extern const i18n::Text kAnthropicOverloaded;
extern const i18n::Text kAnthropicStreamError;
}  // namespace texts

}  // namespace corvane
