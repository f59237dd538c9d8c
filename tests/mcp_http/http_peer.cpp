/*
 * Starts the Python MCP peer as a child process and reads back what it logged. The constructor
 * writes the script, spawns the peer and waits for its port, so config() can be used as soon as it
 * returns. The query methods sort the entries of the peer's log by the key each one carries.
 */
#include "mcp_http/http_peer.hpp"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "util/text.hpp"

namespace corvane::testing {

HttpPeer::HttpPeer(std::string mode, std::string era, const json::Value& script, std::vector<std::string> extra) {
  // The temporary stream closes at the end of this statement, so the script is complete before the
  // peer starts.
  std::ofstream(files.script()) << json::dump(script);
  platform::ChildSpec spec;
  spec.program = "/usr/bin/python3";
  spec.args = {std::string(CORVANE_MCP_PEERS) + "/mcp_server.py", mode, "0", "--era", era,
               "--script", files.script().string(), "--record", files.log().string()};
  for (auto& e : extra) spec.args.push_back(std::move(e));
  auto started = platform::ChildProcess::spawn(spec);
  if (!started) throw std::runtime_error("the MCP peer did not start");
  child = std::move(started).value();
  // The peer prints its port once it listens.
  const int fd = child.take_stdout();
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  ::close(fd);
  port = std::atoi(line.c_str());
  // If the peer exits without printing, read ends the loop, atoi of "" gives 0 and this throws.
  if (port <= 0) throw std::runtime_error("the MCP peer did not listen");
}

McpResolvedConfig HttpPeer::config(McpTransport transport, const std::string& path) const {
  McpResolvedConfig c;
  c.transport = transport;
  c.url = base() + path;
  return c;
}

// Asks for the log on each call, so a test can poll it while the peer runs.
std::vector<json::Value> HttpPeer::requests() const {
  std::vector<json::Value> out;
  for (auto& v : files.received()) {
    if (const json::Value* r = json::member(v, "request")) out.push_back(*r);
  }
  return out;
}

std::vector<json::Value> HttpPeer::messages() const {
  std::vector<json::Value> out;
  for (auto& v : files.received()) {
    if (json::member(v, "jsonrpc")) out.push_back(v);
  }
  return out;
}

bool HttpPeer::stream_closed() const {
  for (auto& v : files.received()) {
    if (json::member(v, "stream_closed")) return true;
  }
  return false;
}

// Gives the first match that holds a string; an absent header and an empty one look the same.
std::string header_of(const json::Value& request, std::string_view name) {
  const json::Value* headers = json::member(request, "headers");
  if (!headers || !headers->is_object()) return {};
  for (auto it = headers->begin(); it != headers->end(); ++it) {
    if (util::ascii_lower(it.key()) == util::ascii_lower(name) && it.value().is_string())
      return it.value().get<std::string>();
  }
  return {};
}

}  // namespace corvane::testing
