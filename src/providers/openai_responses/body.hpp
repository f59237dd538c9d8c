#pragma once
// The request side of the Responses interface: the body of one streamed
// call (instructions, input items, tools, output limit, reasoning effort),
// the conversion of the conversation into input items with the replay of
// the output items this provider returned earlier, and the default effort
// of a model.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "providers/chat_records.hpp"

namespace corvane {

// What tells the users of the interface apart: the provider id that kept
// output items must carry to be replayed, the word in front of error texts,
// and whether the output limit is left out.
struct ResponsesDialect {
  std::string_view id;
  std::string_view label;
  bool omit_max_output_tokens = false;
};
inline constexpr ResponsesDialect kResponsesOpenAi{"openai", "OpenAI", false};
inline constexpr ResponsesDialect kResponsesChatGpt{"chatgpt", "ChatGPT", true};

inline constexpr std::uint32_t kResponsesMinOutputTokens = 16;

struct ResponsesInput {
  std::string instructions;  // the system contents joined by a blank line
  json::Value items = json::Value::array();
};
ResponsesInput responses_input_items(const ResponsesDialect& dialect, const std::vector<ChatMessage>& messages);

// {"description","name","parameters","strict":false,"type":"function"} per tool.
json::Value responses_tools(const std::vector<LlmTool>& tools);

// "none", "minimal" or "low" by the model's family; none for the others.
std::optional<std::string> responses_default_effort(std::string_view model);

// The body; the model is used as given. With `tools_in_input` the tools go
// into a first "additional_tools" input item instead of "tools".
json::Value responses_request_body(const ResponsesDialect& dialect, std::string_view model,
                                   const ChatRequest& request, const std::optional<std::string>& effort,
                                   bool tools_in_input);

}  // namespace corvane
