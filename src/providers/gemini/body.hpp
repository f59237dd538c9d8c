#pragma once
// The request body of one streamed Gemini generateContent call: the
// conversation as user and model contents, the system instruction, the
// function declarations and the generation settings (output limit never
// under 2048, a low thinking level for the families that think).
#include <cstdint>
#include <optional>
#include <vector>

#include "json/value.hpp"
#include "providers/chat_records.hpp"
#include "providers/chat_turns.hpp"

namespace corvane {

inline constexpr std::uint32_t kGeminiMinOutputTokens = 2048;
// Stands in for a thought signature on a function call that no Gemini
// answer of this conversation carried.
inline constexpr std::string_view kGeminiSkipSignature = "skip_thought_signature_validator";

struct GeminiConversation {
  std::optional<json::Value> system_instruction;  // {"parts":[{"text":…}]}
  json::Value contents;                           // array of {"parts","role"}
};
GeminiConversation gemini_contents_build(const std::vector<ChatMessage>& messages);

// The schema when it is an object whose "properties" is a non-empty object,
// copied without an empty "required" array; none otherwise.
std::optional<json::Value> gemini_parameters_schema(const json::Value& schema);
// {"description", "name", "parameters"?} per tool, in order.
json::Value gemini_tools_json(const std::vector<LlmTool>& tools);
// Empty without tools, else [{"functionDeclarations": [...]}].
json::Value gemini_tool_declarations(const std::vector<LlmTool>& tools);

json::Value gemini_request_body(const ChatRequest& request);

}  // namespace corvane
