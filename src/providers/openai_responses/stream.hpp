#pragma once
// Stream parser of the Responses form: JSON events with a "type" such as
// "response.output_text.delta". Yields the answer text, tool calls with
// their argument text (once, either as deltas or whole at the end), the
// provider's own output items and the closing record.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "providers/llm_event.hpp"
#include "providers/sse.hpp"

namespace corvane {

// Offered the provider's error code and parameter before the generic
// wording; answers its own error when it recognises them.
using ResponsesErrorMapping = std::function<std::optional<AppError>(const std::optional<std::string>& code,
                                                                    const std::optional<std::string>& param)>;

struct ResponsesStreamState {
  std::vector<json::Value> output_items;
  std::string label = "OpenAI";
  ResponsesErrorMapping account_errors;  // empty: off
  std::map<std::string, std::uint32_t> call_indexes;
  std::map<std::string, bool> args_seen;
  bool finished = false;
};

Result<std::vector<LlmStreamEvent>> responses_stream_event(ResponsesStreamState& s, const SseEvent& ev);
// The closing records from a "response.completed"/"response.incomplete"
// event; `reason` Stop means "decide from the tool calls".
std::vector<LlmStreamEvent> responses_answer_close(ResponsesStreamState& s, const json::Value& event,
                                                   StopReason reason);
AppError responses_stream_error(const ResponsesStreamState& s, const std::optional<std::string>& code,
                                std::string message, const std::optional<std::string>& param);

class ResponsesStreamParser {
 public:
  explicit ResponsesStreamParser(std::string label = "OpenAI", ResponsesErrorMapping account_errors = {}) {
    state_.label = std::move(label);
    state_.account_errors = std::move(account_errors);
  }
  Result<std::vector<LlmStreamEvent>> on_event(const SseEvent& ev) { return responses_stream_event(state_, ev); }
  // A body that ended without its closing event: one Finished without
  // usage, unless the parser already closed the answer.
  std::vector<LlmStreamEvent> finish();

 private:
  ResponsesStreamState state_;
};

namespace texts {
extern const i18n::Text kResponsesFailedNoDetails;
}

}  // namespace corvane
