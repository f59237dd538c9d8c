#pragma once
// Our Python MCP peer in one of its HTTP modes on 127.0.0.1, with a script
// and a log of what it received, and the configurations that reach it.
#include <string>
#include <vector>

#include "json/value.hpp"
#include "mcp/store.hpp"
#include "mcp_protocol/mcp_world.hpp"
#include "platform/process.hpp"

namespace corvane::testing {

struct HttpPeer {
  // `mode` is "--http" or "--sse"; `extra` more arguments (--bearer, --header).
  HttpPeer(std::string mode, std::string era, const json::Value& script = json::Value::object(),
           std::vector<std::string> extra = {});
  PeerFiles files;
  platform::ChildProcess child;
  int port = 0;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  McpResolvedConfig config(McpTransport transport, const std::string& path) const;
  // The HTTP requests the peer received: {"method", "path", "headers"}.
  std::vector<json::Value> requests() const;
  // Messages the peer received (the JSON-RPC bodies).
  std::vector<json::Value> messages() const;
  bool stream_closed() const;
};

// A header of a logged request (names compared without case); empty when absent.
std::string header_of(const json::Value& request, std::string_view name);

}  // namespace corvane::testing
