/*
 * Binds the MCP records to their JSON names and builds the answer for a failed server test. Each
 * record gets a field list, then a registration under the same type name. A member marked
 * `Default` may be left off and then keeps the initialiser of its struct, so changing an
 * initialiser in the header also changes how stored JSON without that member reads. The records
 * also have an array form, in which the order of a list is the position of its members.
 */
#include "models/agent/mcp_records.hpp"

namespace corvane {

using json::Default;
using json::field;

// Name and value must both be given, even when the value is empty; an entry without `secret` reads
// as a plain, non-secret one.
CORVANE_JSON_FIELDS(McpKeyValue, "McpKeyValue",
                    field<&McpKeyValue::name>("name"),
                    field<&McpKeyValue::value>("value"),
                    field<&McpKeyValue::secret>("secret", Default))
CORVANE_JSON_REGISTER(McpKeyValue);

// Only the name is compulsory. {"name":"x"} reads as an enabled server over http with no
// authentication, no headers and a timeout of 8000 ms. The fields of all transports share this one
// record, so nothing here ties `url` or `command` to the chosen transport.
CORVANE_JSON_FIELDS(McpServerConfig, "McpServerConfig",
                    field<&McpServerConfig::name>("name"),
                    field<&McpServerConfig::transport>("transport", Default),
                    field<&McpServerConfig::url>("url", Default),
                    field<&McpServerConfig::command>("command", Default),
                    field<&McpServerConfig::args>("args", Default),
                    field<&McpServerConfig::cwd>("cwd", Default),
                    field<&McpServerConfig::env>("env", Default),
                    field<&McpServerConfig::auth>("auth", Default),
                    field<&McpServerConfig::bearer_token>("bearer_token", Default),
                    field<&McpServerConfig::headers>("headers", Default),
                    field<&McpServerConfig::timeout_ms>("timeout_ms", Default),
                    field<&McpServerConfig::enabled>("enabled", Default))
CORVANE_JSON_REGISTER(McpServerConfig);

// Unlike the parameters of an agent's own tools, `required` has to be stated here.
CORVANE_JSON_FIELDS(McpToolParam, "McpToolParam",
                    field<&McpToolParam::name>("name"),
                    field<&McpToolParam::type>("type"),
                    field<&McpToolParam::description>("description"),
                    field<&McpToolParam::required>("required"))
CORVANE_JSON_REGISTER(McpToolParam);

// `title` may be null but not left off the array form; the hints may.
CORVANE_JSON_FIELDS(McpToolInfo, "McpToolInfo",
                    field<&McpToolInfo::name>("name"),
                    field<&McpToolInfo::title>("title"),
                    field<&McpToolInfo::description>("description"),
                    field<&McpToolInfo::llm_name>("llm_name"),
                    field<&McpToolInfo::params>("params"),
                    field<&McpToolInfo::schema_json>("schema_json"),
                    field<&McpToolInfo::read_only>("read_only", Default),
                    field<&McpToolInfo::destructive>("destructive", Default),
                    field<&McpToolInfo::idempotent>("idempotent", Default),
                    field<&McpToolInfo::open_world>("open_world", Default))
CORVANE_JSON_REGISTER(McpToolInfo);

// No member is marked `Default`, in keeping with a record that is only written.
CORVANE_JSON_FIELDS(McpTestResult, "McpTestResult",
                    field<&McpTestResult::ok>("ok"),
                    field<&McpTestResult::error>("error"),
                    field<&McpTestResult::error_code>("error_code"),
                    field<&McpTestResult::tools>("tools"),
                    field<&McpTestResult::server_name>("server_name"),
                    field<&McpTestResult::protocol>("protocol"),
                    field<&McpTestResult::transport_used>("transport_used"),
                    field<&McpTestResult::elapsed_ms>("elapsed_ms"))
CORVANE_JSON_REGISTER(McpTestResult);

// Sets just the error pair and the time; `ok` false, the empty tool list and the unset optionals
// come from the initialisers of the struct, so a new member needs a default that suits a failure.
McpTestResult mcp_test_failure_result(std::chrono::steady_clock::time_point start,
                                      std::chrono::steady_clock::time_point now, std::string message,
                                      std::string code) {
  McpTestResult r;
  r.error = std::move(message);
  r.error_code = std::move(code);
  // The cast drops the fraction, so 1999 microseconds count as 1 ms. `now` must not lie before
  // `start`: a negative count would wrap to a huge unsigned number.
  r.elapsed_ms =
      std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
  return r;
}

// A link given only its `server_id` is enabled, names no allowed tools and has the default
// preamble.
CORVANE_JSON_FIELDS(AgentMcpServer, "AgentMcpServer",
                    field<&AgentMcpServer::server_id>("server_id"),
                    field<&AgentMcpServer::enabled>("enabled", Default),
                    field<&AgentMcpServer::allowed_tools>("allowed_tools", Default),
                    field<&AgentMcpServer::preamble>("preamble", Default))
CORVANE_JSON_REGISTER(AgentMcpServer);

}  // namespace corvane
