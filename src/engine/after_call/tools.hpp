#pragma once
// One tool request of the after-call model carried out: journaled as
// `running` before anything happens, then simulated (dry run) or called on
// its MCP server with one deadline, its outcome stored and announced. Never
// fails: every problem is a text for the model with `ok` off.
#include <boost/asio/awaitable.hpp>

#include "engine/after_call/host.hpp"
#include "engine/tools/http_tool.hpp"
#include "engine/tools/tool_set.hpp"
#include "json/value.hpp"

namespace corvane::engine {

// The text handed back to the model (as the MCP call gave it, neither
// masked nor shortened) and whether the tool succeeded (always for a dry run).
boost::asio::awaitable<ToolCallOutcome> after_call_tool_call(AfterCallToolHost& host, McpToolRoute binding,
                                                             json::Value arguments);

}  // namespace corvane::engine
