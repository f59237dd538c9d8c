// corvane-dev mcp-prefix / mcp-tools / mcp-schema / mcp-result: what an MCP
// server's name, tool listing, input schemas and tool answers become.
//   mcp-prefix NAME [TAKEN...]          the server's tool-name prefix
//   mcp-tools PREFIX [--modern-http] < list.json
//                                       a JSON array of tools → McpToolInfo array;
//                                       --modern-http: as a 2026-07-28 session
//                                       over Streamable HTTP takes it (invalid
//                                       x-mcp-header annotations drop the tool)
//   mcp-schema < schema.json            the reduced parameters schema
//   mcp-result [--server NAME] < r.json {"ok":…,"text":…}; with --server the
//                                       text framed as the model receives it
#include <cstdio>
#include <string>

#include "dev_verbs.hpp"
#include "json/record.hpp"
#include "models/mcp/result_text.hpp"
#include "models/mcp/schema.hpp"

namespace corvane::dev {
namespace {

int usage(const char* text) {
  std::fprintf(stderr, "usage: corvane-dev %s\n", text);
  return 2;
}

Result<json::Value> stdin_value() { return json::parse(read_stdin()); }

int prefix(const std::vector<std::string>& args) {
  if (args.empty()) return usage("mcp-prefix NAME [TAKEN...]");
  std::printf("%s\n", mcp_server_prefix(args[0], {args.begin() + 1, args.end()}).c_str());
  return 0;
}

int tools(const std::vector<std::string>& args) {
  constexpr const char* kUsage = "mcp-tools PREFIX [--modern-http] < list.json";
  const bool modern_http = args.size() == 2 && args[1] == "--modern-http";
  if (args.size() != 1 && !modern_http) return usage(kUsage);
  auto list = stdin_value();
  if (!list) return print_error_record(list.error());
  if (!list.value().is_array()) return usage("mcp-tools PREFIX [--modern-http] < list.json   (a JSON array of tools)");
  const std::vector<json::Value> items(list.value().begin(), list.value().end());
  const McpParamHeaders headers = modern_http ? McpParamHeaders::mirrored : McpParamHeaders::unread;
  std::printf("%s\n", json::to_text(mcp_tools_from_list(args[0], items, headers)).c_str());
  return 0;
}

int schema(const std::vector<std::string>& args) {
  if (!args.empty()) return usage("mcp-schema < schema.json");
  auto value = stdin_value();
  if (!value) return print_error_record(value.error());
  std::printf("%s\n", json::dump(mcp_input_schema_normalize(value.value())).c_str());
  return 0;
}

int result(const std::vector<std::string>& args) {
  std::optional<std::string> server;
  if (args.size() == 2 && args[0] == "--server") {
    server = args[1];
  } else if (!args.empty()) {
    return usage("mcp-result [--server NAME] < result.json");
  }
  auto value = stdin_value();
  if (!value) return print_error_record(value.error());
  auto rendered = mcp_tool_result_text(value.value());
  if (server) rendered.text = mcp_result_for_llm(*server, rendered.text);
  std::printf("%s\n", json::dump(json::Value{{"ok", rendered.ok}, {"text", rendered.text}}).c_str());
  return 0;
}

const DevVerb reg_prefix{"mcp-prefix", "an MCP server's tool-name prefix", prefix};
const DevVerb reg_tools{"mcp-tools", "an MCP tool listing as stored tool records", tools};
const DevVerb reg_schema{"mcp-schema", "an MCP tool input schema as offered to the model", schema};
const DevVerb reg_result{"mcp-result", "an MCP tool answer as text for the model", result};

}  // namespace
}  // namespace corvane::dev
