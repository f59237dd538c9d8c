#pragma once
// What the MCP protocol tests share: a runtime, the two peers as stdio
// configurations, and waits for a child's process group to be gone.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "json/value.hpp"
#include "mcp/store.hpp"

namespace corvane::testing {

// Our Python peer in `era`, with a script (written to a file) and a log.
struct PeerFiles {
  TempFolder dir{"mcp-peer"};
  std::filesystem::path script() const { return dir.path / "script.json"; }
  std::filesystem::path log() const { return dir.path / "log.jsonl"; }
  // Every message the peer received, in order.
  std::vector<json::Value> received() const;
  // Waits (up to 10 s) until the peer has received at least `n` messages.
  bool wait_received(std::size_t n) const;
};

McpResolvedConfig stdio_config(std::string command, std::vector<std::string> args = {});
McpResolvedConfig peer_config(const PeerFiles& files, const std::string& era,
                              const json::Value& script = json::Value::object());
McpResolvedConfig sdk_peer_config();

// Writes an executable file (mode 0755 unless `mode` says otherwise).
void write_program(const std::filesystem::path& path, const std::string& text, unsigned mode = 0755);

// True once no process of group `pgid` is left (waits up to 10 s).
bool group_gone(pid_t pgid);
// True once no process whose command line matches the regular expression
// `pattern` (anchor it, so the shell running pgrep never matches) is left
// (waits up to 10 s).
bool no_process_with(const std::string& pattern);

}  // namespace corvane::testing
