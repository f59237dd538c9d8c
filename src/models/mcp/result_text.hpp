#pragma once
// A tools/call answer turned into the text handed back to the language model:
// text content kept, pictures and sounds replaced by short notes (a voice call
// cannot carry them), capped, and framed as data from an outside server.
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace corvane {

struct McpRenderedResult {
  bool ok = true;  // false when the server flagged the result as an error
  std::string text;
  bool operator==(const McpRenderedResult&) const = default;
};

// Any JSON value is accepted; one that is not an object reads as {}.
McpRenderedResult mcp_tool_result_text(const json::Value& result);
// The text cut to 4000 characters, with a note of how much there was.
std::string mcp_result_text_cap(std::string_view text);
// The rendered text behind a line that names the server and marks it as data.
std::string mcp_result_for_llm(std::string_view server_name, std::string_view text);

}  // namespace corvane
