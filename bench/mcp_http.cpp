// Tool calls to a remote MCP server on loopback with the session kept (our
// Python peer answering `echo`): Streamable HTTP in the 2026-07-28 era with
// JSON answers and with answers as event streams, and the older HTTP+SSE.
// Targets: BM_ToolCallStreamable < 3 ms per call, BM_ToolCallStreamableSse
// < 4 ms, BM_ToolCallLegacySse < 5 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "mcp/errors.hpp"
#include "mcp_echo_calls.hpp"
#include "mcp/session.hpp"
#include "platform/process.hpp"
#include "runtime/runtime.hpp"

#ifndef CORVANE_MCP_PEERS
#define CORVANE_MCP_PEERS "tests/peers/mcp"
#endif

namespace corvane {
namespace {

// The peer in `mode` with `script`; its port, 0 when it did not start.
int start_peer(platform::ChildProcess& child, const std::string& mode, const std::string& era,
               const std::string& script) {
  const auto path = std::filesystem::temp_directory_path() / ("bench-mcp-http-" + std::to_string(::getpid()) + ".json");
  std::ofstream(path) << script;
  platform::ChildSpec spec;
  spec.program = "/usr/bin/python3";
  spec.args = {std::string(CORVANE_MCP_PEERS) + "/mcp_server.py", mode, "0", "--era", era, "--script", path.string()};
  auto started = platform::ChildProcess::spawn(spec);
  if (!started) return 0;
  child = std::move(started).value();
  const int fd = child.take_stdout();
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  ::close(fd);
  return std::atoi(line.c_str());
}

void tool_calls(benchmark::State& state, const std::string& mode, const std::string& script, McpTransport transport,
                const std::string& path) {
  platform::ChildProcess child;
  const int port = start_peer(child, mode, "modern", script);
  if (port <= 0) {
    state.SkipWithError("the peer did not start");
    return;
  }
  runtime::Runtime rt;
  McpResolvedConfig config;
  config.transport = transport;
  config.url = "http://127.0.0.1:" + std::to_string(port) + path;
  mcp_echo_calls(state, rt, config, std::chrono::seconds(15));
}

void BM_ToolCallStreamable(benchmark::State& state) { tool_calls(state, "--http", "{}", McpTransport::http, "/mcp"); }
BENCHMARK(BM_ToolCallStreamable)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToolCallStreamableSse(benchmark::State& state) {
  tool_calls(state, "--http", R"({"sse_answers":true})", McpTransport::http, "/mcp");
}
BENCHMARK(BM_ToolCallStreamableSse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToolCallLegacySse(benchmark::State& state) { tool_calls(state, "--sse", "{}", McpTransport::sse, "/sse"); }
BENCHMARK(BM_ToolCallLegacySse)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
