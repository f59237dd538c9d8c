/*
 * Binds an agent's own tools and their parts to JSON and turns a tool's parameter list into the
 * schema of its arguments. Members marked `Default` may be left off and take the initialiser of
 * their struct. The schema is built afresh from the tool at each call, so it follows edits to the
 * parameters.
 */
#include "models/agent/tool_def.hpp"

namespace corvane {

using json::Default;
using json::field;

// Both members may be left off, so an empty array is the default preamble.
CORVANE_JSON_FIELDS(ToolPreamble, "ToolPreamble",
                    field<&ToolPreamble::mode>("mode", Default),
                    field<&ToolPreamble::phrases>("phrases", Default))
CORVANE_JSON_REGISTER(ToolPreamble);

// A header must name its value even when that is empty; without `secret` it is a plain header.
CORVANE_JSON_FIELDS(ToolHeader, "ToolHeader",
                    field<&ToolHeader::name>("name"),
                    field<&ToolHeader::value>("value"),
                    field<&ToolHeader::secret>("secret", Default))
CORVANE_JSON_REGISTER(ToolHeader);

CORVANE_JSON_FIELDS(ToolParam, "ToolParam",
                    field<&ToolParam::name>("name"),
                    field<&ToolParam::type>("type"),
                    field<&ToolParam::description>("description"),
                    field<&ToolParam::required>("required", Default),
                    field<&ToolParam::enum_values>("enum_values", Default))
CORVANE_JSON_REGISTER(ToolParam);

// Everything up to `url` must be present, although the struct has initialisers for it. A tool that
// stops there has no headers or parameters, a timeout of 10000 ms and the default preamble.
CORVANE_JSON_FIELDS(ToolDef, "ToolDef",
                    field<&ToolDef::id>("id"),
                    field<&ToolDef::kind>("kind"),
                    field<&ToolDef::name>("name"),
                    field<&ToolDef::description>("description"),
                    field<&ToolDef::enabled>("enabled"),
                    field<&ToolDef::method>("method"),
                    field<&ToolDef::url>("url"),
                    field<&ToolDef::headers>("headers", Default),
                    field<&ToolDef::params>("params", Default),
                    field<&ToolDef::timeout_ms>("timeout_ms", Default),
                    field<&ToolDef::preamble>("preamble", Default))
CORVANE_JSON_REGISTER(ToolDef);

json::Value tool_parameters_schema(const ToolDef& tool) {
  // A general value keeps object keys in byte order, which is the order the
  // schema is written in; assigning a name twice keeps the later parameter.
  json::Value properties = json::Value::object();
  // Made an array from the start, so a tool with no required parameters still writes [].
  json::Value required = json::Value::array();
  for (const ToolParam& p : tool.params) {
    json::Value prop = json::Value::object();
    prop["type"] = std::string(json::enum_text(p.type));
    prop["description"] = p.description;
    // A string parameter with the values "mon" and "tue" gets "enum":["mon","tue"]. An empty list
    // is left out, since an empty enum would allow no value at all.
    if (p.type == ToolParamType::string && !p.enum_values.empty()) prop["enum"] = p.enum_values;
    properties[p.name] = std::move(prop);
    if (p.required) required.push_back(p.name);
  }
  json::Value schema = json::Value::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = std::move(required);
  return schema;
}

}  // namespace corvane
