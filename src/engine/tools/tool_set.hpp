#pragma once
// A call's tool set: the ordered tool definitions every request to the
// language model carries (engine tools, then the agent's HTTP tools, then
// MCP tools), the lookup maps the live dispatch finds a name's meaning in,
// and what the agent says before each tool. Built when the call starts and
// again, whole, after every change of language.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "models/agent/advanced.hpp"
#include "models/agent/mcp_records.hpp"
#include "models/agent/tool_def.hpp"
#include "providers/chat_records.hpp"

namespace corvane::engine {

// The five engine tools; the names are the same in every language.
inline constexpr std::string_view kToolClose = "inchide_apelul";
inline constexpr std::string_view kToolTransfer = "transfera_apelul";
inline constexpr std::string_view kToolDocuments = "cauta_in_documente";
inline constexpr std::string_view kToolPlaces = "cauta_localitate";
inline constexpr std::string_view kToolLanguage = "schimba_limba";

// What the call session decided before the list is built.
struct ToolSwitches {
  // The call's languages (0 ro, 1 en, 2 it, 3 es), base language first;
  // more than one offers the language change.
  std::vector<std::uint8_t> languages;
  bool close = false;      // the model may end the call
  bool transfer = false;   // the call can be handed to a person
  bool documents = false;  // the document search is ready
  bool places = false;     // the locality lookup is on
};

// Where an offered MCP tool lives (filled when MCP tools join the set).
struct McpToolRoute {
  std::string server_id;
  std::string server_name;
  std::string tool_name;  // the tool's own name on its server
  std::uint32_t timeout_ms = 0;
  friend bool operator==(const McpToolRoute&, const McpToolRoute&) = default;
};

struct SessionToolSet {
  std::vector<LlmTool> tools;
  std::map<std::string, ToolDef, std::less<>> http_tools;
  std::map<std::string, McpToolRoute, std::less<>> mcp_tools;
  std::map<std::string, ToolPreamble, std::less<>> preambles;

  // Whether `tools` holds a tool of exactly this name.
  bool offers(std::string_view name) const;
};

// The text language of a call: 0..3 as given, anything else Romanian.
std::uint8_t tool_text_language(std::uint8_t language);

// The engine tools the switches allow, in their fixed order, described in
// the text language.
std::vector<LlmTool> engine_tool_definitions(const ToolSwitches& switches, std::uint8_t text_language);

// The engine tools, then each enabled HTTP tool of the agent in its order
// (copied whole into `http_tools`); `app` and disabled tools are left out.
SessionToolSet llm_tool_list_build(std::uint8_t text_language, const std::vector<ToolDef>& agent_tools,
                                   ToolSwitches switches);

// The last step of a build (after MCP tools joined): records each offered
// tool's preamble and appends to its description what to say before using
// it, in the text language.
void tool_prompt_instructions(SessionToolSet& set, std::uint8_t text_language,
                              const std::vector<AgentMcpServer>& mcp_links, const ConversationTuning& tuning);

}  // namespace corvane::engine
