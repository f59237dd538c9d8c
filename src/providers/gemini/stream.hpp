#pragma once
// Stream parser of Gemini's streamGenerateContent answers: one partial
// response per event. Every content part of the first candidate is kept
// unchanged (thought parts and signatures included) and handed back at the
// end, so the whole turn can be sent again with the next request.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "providers/llm_event.hpp"
#include "providers/sse.hpp"

namespace corvane {

struct GeminiStreamState {
  std::vector<json::Value> parts;
  std::optional<std::string> finish_reason;
  std::optional<TokenUsage> usage;
  std::uint32_t tool_call_count = 0;
  bool finished = false;
};

Result<std::vector<LlmStreamEvent>> gemini_stream_event(GeminiStreamState& s, const SseEvent& ev);
std::vector<LlmStreamEvent> gemini_stream_finish(GeminiStreamState& s);

class GeminiStreamParser {
 public:
  Result<std::vector<LlmStreamEvent>> on_event(const SseEvent& ev) { return gemini_stream_event(state_, ev); }
  std::vector<LlmStreamEvent> finish() { return gemini_stream_finish(state_); }

 private:
  GeminiStreamState state_;
};

namespace texts {
extern const i18n::Text kGeminiStreamError;
extern const i18n::Text kGeminiSafetyStop;
extern const i18n::Text kGeminiToolCallFailed;
extern const i18n::Text kGeminiBlocked;
}  // namespace texts

}  // namespace corvane
