#pragma once
// What an MCP server declares, turned into what we store, show and offer to a
// language model: the server's tool-name prefix, the tool records of one
// listing, and input schemas reduced to the form every model client accepts.
// Nothing here fails: odd input is skipped or replaced by a fixed fallback.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "models/agent/mcp_records.hpp"

namespace corvane {

// The prefix form of a server name: ASCII letters and digits, runs of
// anything else as one "_", at most 20 characters (22 with "m_" before a
// leading digit), "mcp" when nothing is left.
std::string mcp_prefix_slug(std::string_view name);
// The slug made unique against the prefixes already taken (crm, crm_2, ...).
std::string mcp_server_prefix(std::string_view name, const std::vector<std::string>& taken);

// What a session makes of `x-mcp-header` annotations: the 2026-07-28 era
// over Streamable HTTP mirrors those arguments in request headers, so a
// tool whose annotations are invalid cannot be called there; stdio and the
// older eras send no such headers and leave the annotations unread.
enum class McpParamHeaders : std::uint8_t { unread, mirrored };

// The tool records of one tools/list answer, in its order; tools without a
// usable name are left out, and so, where `headers` is mirrored, are tools
// whose `x-mcp-header` annotations are invalid (with a warning).
std::vector<McpToolInfo> mcp_tools_from_list(std::string_view prefix, const std::vector<json::Value>& tools,
                                             McpParamHeaders headers = McpParamHeaders::unread);
// The arguments a tool wants mirrored in `Mcp-Param-{header}` headers:
// (property, header) pairs of its input schema's `x-mcp-header`
// annotations, empty when it has none. None when one is invalid: not an
// HTTP token, a header named twice (in any case), or on a property whose
// type is not one string, number, integer or boolean (null allowed too).
std::optional<std::vector<std::pair<std::string, std::string>>> mcp_tool_param_headers(const json::Value& tool);
// The name offered to the model, unique within one listing (`used`).
std::string mcp_tool_llm_name(std::string_view prefix, std::string_view tool_name, std::set<std::string>& used);
std::vector<McpToolParam> mcp_tool_params(const json::Value& schema);
// The description offered to the model, marked as coming from the server.
std::string mcp_tool_description(const McpToolInfo& tool, std::string_view server_name);

// The definitions of one schema by reference ("#/$defs/Name"), pointing
// into the schema, which outlives the rewrite.
using McpSchemaDefs = std::map<std::string, const json::Value*, std::less<>>;
// The reduced parameters schema of a tool; always an object schema.
json::Value mcp_input_schema_normalize(const json::Value& schema);
// One node rewritten; `refs` holds the references being resolved on this path.
json::Value mcp_schema_normalize(const json::Value& node, const McpSchemaDefs& defs, std::size_t depth,
                                 std::vector<std::string>& refs);
// The schema of a value the model can only pass as JSON written as text.
json::Value mcp_json_text_schema(const std::optional<std::string>& description);

}  // namespace corvane
