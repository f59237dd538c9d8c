#pragma once
// Which MCP tools the after-call model may call: the agent's after-call
// server list checked server by server as things stand now (still stored,
// switched on, enabled for the agent, tools ticked, reachable, still listing
// the ticked tools), the usable tools offered under their stable names, and
// one record per server saying what was offered and what the user should fix.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/after_call/services.hpp"
#include "engine/tools/dispatch.hpp"
#include "engine/tools/tool_set.hpp"
#include "json/record.hpp"
#include "models/agent/mcp_records.hpp"
#include "providers/chat_records.hpp"

namespace corvane::engine {

enum class ServerOfferState { ready, partial, none_ticked, no_tools, error, disabled, missing };
CORVANE_JSON_ENUM(ServerOfferState, "ready", "partial", "none_ticked", "no_tools", "error", "disabled", "missing")

struct AfterCallServerOffer {
  std::string server_id;
  std::string server_name;  // empty when the server no longer exists
  ServerOfferState state = ServerOfferState::ready;
  std::uint32_t ticked = 0;
  std::vector<std::string> offered;
  std::vector<std::string> missing;
  std::optional<std::string> problem;
  friend bool operator==(const AfterCallServerOffer&, const AfterCallServerOffer&) = default;
};
CORVANE_JSON_RECORD(AfterCallServerOffer);

struct AfterCallOffer {
  std::vector<LlmTool> tools;  // in offering order
  // Offered name → where the tool lives (server id and name, tool name on
  // the server, the server's time limit).
  std::map<std::string, McpToolRoute, std::less<>> routes;
  std::vector<AfterCallServerOffer> servers;
};

// The offer for the list, servers checked and contacted one after the other
// in list order (so the first server keeps a contested name), their tool
// lists refreshed through `mcp` (none: no MCP client, every reachable server
// shows `error`). Never fails: every problem lands in its server's record.
boost::asio::awaitable<AfterCallOffer> after_call_tool_offer(AfterCallServices services,
                                                             std::shared_ptr<McpToolCaller> mcp,
                                                             std::vector<AgentMcpServer> servers);

// The problem texts of the records, in their order.
std::vector<std::string> after_call_offer_problems(const AfterCallOffer& offer);

// "Instrumentul „x” nu mai există pe serverul „s” …" (one or several names,
// quoted, in the given order) in the interface language.
std::string missing_tools_text(std::string_view server_name, const std::vector<std::string>& missing);

// The model-facing definition of a listed tool: its stable name, its
// description and its schema made an object schema ({"type":"object"} when
// empty or unreadable).
LlmTool after_call_tool_definition(const McpToolInfo& tool);

}  // namespace corvane::engine
