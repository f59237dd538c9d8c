#pragma once
// Local MCP servers: a program started as a child process that speaks
// JSON-RPC on its standard input and output, one message per line. Finding
// the program, starting it in a process group of its own with the user's
// environment, keeping the end of what it writes on standard error for the
// error messages, and turning every failure into an error record that names
// the command.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "mcp/session.hpp"
#include "mcp/store.hpp"
#include "platform/process.hpp"
#include "runtime/runtime.hpp"

namespace corvane {

using McpStderrBuffer = platform::ProcessOutput;

// This process's PATH split at ":", empty entries and repeats dropped,
// joined again; empty when PATH is unset.
std::string mcp_child_path();

// The program a command names: a path (absolute, or relative to this
// process's working folder when it holds a "/") must be an existing file; a
// bare name is looked up in the PATH value's folders in order.
std::optional<std::filesystem::path> mcp_resolve_command(std::string_view command, std::string_view path_value);

// Reads the child's standard error (`fd`, taken over) into `buffer` until
// it ends.
boost::asio::awaitable<void> mcp_stderr_collector(int fd, std::shared_ptr<McpStderrBuffer> buffer);

// " Ieșirea procesului: …" with the last lines the child wrote, or empty.
std::string mcp_process_output_suffix(McpStderrBuffer& buffer);

// Connects a `stdio` server within `deadline`; the child is ended whenever
// this fails.
boost::asio::awaitable<Result<McpConnection>> mcp_connect_stdio(runtime::Runtime& rt, std::chrono::seconds deadline,
                                                                McpResolvedConfig config,
                                                                McpToolsChangedFn on_tools_changed,
                                                                McpEra known = McpEra::unknown);

}  // namespace corvane
