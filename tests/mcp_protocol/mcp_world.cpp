/*
 * Sets up peer programs for the MCP tests and watches what becomes of them. A test makes a
 * `PeerFiles`, `peer_config` writes its script and names both files on the peer's command line,
 * and the peer's record is then read back from the log. The script must be written before the
 * child starts, so the configuration is built first. The waits poll in real time, 10 ms apart,
 * even when a test drives a manual clock.
 */
#include "mcp_protocol/mcp_world.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.hpp"

namespace corvane::testing {

namespace {
constexpr auto kGoneLimit = std::chrono::seconds(10);
}

std::vector<json::Value> PeerFiles::received() const {
  std::vector<json::Value> out;
  std::ifstream in(log());
  for (std::string line; std::getline(in, line);) {
    auto v = json::parse(line);
    // A line that does not parse, such as one still being written, is left out; `wait_received`
    // reads the whole file again on its next round.
    if (v) out.push_back(std::move(v).value());
  }
  return out;
}

bool PeerFiles::wait_received(std::size_t n) const {
  const auto end = std::chrono::steady_clock::now() + kGoneLimit;
  while (received().size() < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

McpResolvedConfig stdio_config(std::string command, std::vector<std::string> args) {
  McpResolvedConfig c;
  c.transport = McpTransport::stdio;
  c.command = std::move(command);
  c.args = std::move(args);
  return c;
}

McpResolvedConfig peer_config(const PeerFiles& files, const std::string& era, const json::Value& script) {
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // before the configuration is returned.
  std::ofstream(files.script()) << json::dump(script);
  return stdio_config("/usr/bin/python3", {std::string(CORVANE_MCP_PEERS) + "/mcp_server.py", "--stdio", "--era", era,
                                           "--script", files.script().string(), "--record", files.log().string()});
}

McpResolvedConfig sdk_peer_config() {
  return stdio_config("node", {std::string(CORVANE_MCP_PEERS) + "/sdk_server.mjs", "--stdio"});
}

void write_program(const std::filesystem::path& path, const std::string& text, unsigned mode) {
  std::ofstream(path) << text;
  std::filesystem::permissions(path, std::filesystem::perms(mode));
}

bool group_gone(pid_t pgid) {
  const auto end = std::chrono::steady_clock::now() + kGoneLimit;
  while (platform::process_group_alive(pgid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // pgrep sees zombies too: the group must be reaped, not only dead.
  const std::string cmd = "pgrep -g " + std::to_string(pgid) + " >/dev/null";
  // `pgrep` exits with 0 when it finds a match, so a nonzero status means that the group is empty.
  return std::system(cmd.c_str()) != 0;
}

bool no_process_with(const std::string& pattern) {
  const auto end = std::chrono::steady_clock::now() + kGoneLimit;
  const std::string cmd = "pgrep -f -- '" + pattern + "' >/dev/null";
  while (std::system(cmd.c_str()) == 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace corvane::testing
