#pragma once
// The measured loop of the MCP tool-call benchmarks: connects with `config`,
// calls the peer's `echo` tool once per iteration, closes the session.
#include <benchmark/benchmark.h>

#include <chrono>

#include "mcp/session.hpp"
#include "runtime/runtime.hpp"

namespace corvane {

inline void mcp_echo_calls(benchmark::State& state, runtime::Runtime& rt, const McpResolvedConfig& config,
                           std::chrono::seconds connect_limit) {
  auto conn = rt.block_on(mcp_connect(rt, config, connect_limit, {}));
  if (!conn) {
    state.SkipWithError(conn.error().message.c_str());
    return;
  }
  const json::Value args = {{"text", "salut"}};
  for (auto _ : state) {
    auto r = rt.block_on(mcp_tools_call(*conn, "echo", args, rt.clock().now() + std::chrono::seconds(30)));
    if (!r.ok()) {
      state.SkipWithError(r.error.message.c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  rt.block_on(mcp_session_close(std::move(conn).value()));
}

}  // namespace corvane
