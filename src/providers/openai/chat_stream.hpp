#pragma once
// Stream parser of the chat-completions form: one JSON chunk per event (the
// first choice's delta, usage, finish reason), "[DONE]" at the end. Tool
// calls arrive in pieces keyed by index, the name possibly after the
// arguments; a call is announced once its name is known, with the argument
// text held back until then.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "providers/llm_event.hpp"
#include "providers/sse.hpp"

namespace corvane {

struct ChatToolCallEntry {
  std::string pending_args;
  std::optional<std::string> id;
  std::optional<std::string> name;
  bool started = false;
};

struct ChatStreamState {
  std::string reasoning;
  std::map<std::uint32_t, ChatToolCallEntry> tool_calls;
  std::optional<TokenUsage> usage;
  bool finished = false;
  bool collect_reasoning = false;  // deepseek sends its reasoning back
  std::optional<StopReason> finish_reason;
};

Result<std::vector<LlmStreamEvent>> chat_stream_event(ChatStreamState& s, const SseEvent& ev);
std::vector<LlmStreamEvent> chat_stream_finish(ChatStreamState& s);

// The parser as the reader task drives it.
class ChatStreamParser {
 public:
  explicit ChatStreamParser(bool collect_reasoning = false) { state_.collect_reasoning = collect_reasoning; }
  Result<std::vector<LlmStreamEvent>> on_event(const SseEvent& ev) { return chat_stream_event(state_, ev); }
  std::vector<LlmStreamEvent> finish() { return chat_stream_finish(state_); }

 private:
  ChatStreamState state_;
};

namespace texts {
extern const i18n::Text kChatStreamError;
}

}  // namespace corvane
