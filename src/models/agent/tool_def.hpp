#pragma once
// An agent's own tools: HTTP requests that the language model may ask for
// during a call, their headers and arguments, and what the agent says before
// a tool runs (the same preamble record serves the built-in search and place
// lookup and every MCP link).
#include <cstdint>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "models/enums.hpp"

namespace corvane {

struct ToolPreamble {
  PreambleMode mode = PreambleMode::flexible;
  std::vector<std::string> phrases;
  friend bool operator==(const ToolPreamble&, const ToolPreamble&) = default;
};
CORVANE_JSON_RECORD(ToolPreamble);

struct ToolHeader {
  std::string name;
  std::string value;  // a secret header holds its mask form once saved
  bool secret = false;
  friend bool operator==(const ToolHeader&, const ToolHeader&) = default;
};
CORVANE_JSON_RECORD(ToolHeader);

struct ToolParam {
  std::string name;
  ToolParamType type = ToolParamType::string;
  std::string description;
  bool required = false;
  std::vector<std::string> enum_values;  // reach the schema for strings only
  friend bool operator==(const ToolParam&, const ToolParam&) = default;
};
CORVANE_JSON_RECORD(ToolParam);

struct ToolDef {
  std::string id;
  ToolKind kind = ToolKind::http;
  std::string name;
  std::string description;
  bool enabled = false;
  HttpMethod method = HttpMethod::GET;
  std::string url;  // may hold {argument} placeholders
  std::vector<ToolHeader> headers;
  std::vector<ToolParam> params;
  std::uint32_t timeout_ms = 10000;
  ToolPreamble preamble;
  friend bool operator==(const ToolDef&, const ToolDef&) = default;
};
CORVANE_JSON_RECORD(ToolDef);

// The JSON Schema object of a tool's arguments, as the language model sees it:
// {"properties":{...},"required":[...],"type":"object"}, every object with its
// keys in byte order (properties sorted by name, a later parameter of the same
// name replacing the earlier one), `required` in parameter order.
json::Value tool_parameters_schema(const ToolDef& tool);

}  // namespace corvane
