// The MCP service's own costs on a real database: a call's tool set from the
// live listings of three linked servers of 50 tools, the keeper handing out
// a kept session, and a tool call through the engine's MCP path over a kept
// stdio session to our Python peer.
// Targets: BM_SessionToolsBuild < 5 ms, BM_EnsureReuse < 50 us,
// BM_ToolCallReused < 4 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "common/temp_dir.hpp"
#include "engine/tools/dispatch.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "mcp/service.hpp"
#include "mcp/session_tools.hpp"
#include "mcp/store.hpp"
#include "mcp/tool_caller.hpp"
#include "platform/secret_store_memory.hpp"

#ifndef CORVANE_MCP_PEERS
#define CORVANE_MCP_PEERS "tests/peers/mcp"
#endif

namespace corvane {
namespace {

struct World {
  testing::TempFolder dir{"bench-mcp-sessions"};
  runtime::Runtime rt;
  std::shared_ptr<AppState> state;

  World() {
    AppStateOpenOptions options;
    options.secret_store = std::make_shared<MemorySecretStore>();
    state = app_state_open(dir.path / "data", options).value();
    state->mcp->set_runtime(&rt);
  }
  ~World() {
    rt.block_on(mcp_close_all(state->mcp));
    state->mcp->set_runtime(nullptr);
  }
  std::string save(McpServerConfig c) {
    return mcp_server_persist(*state->db, state->vault, std::nullopt, std::move(c), true).value().view.id;
  }
  std::string peer() {
    McpServerConfig c;
    c.name = "Peer";
    c.transport = McpTransport::stdio;
    c.command = "/usr/bin/python3";
    c.args = {std::string(CORVANE_MCP_PEERS) + "/mcp_server.py", "--stdio", "--era", "legacy"};
    return save(c);
  }
};

void BM_SessionToolsBuild(benchmark::State& bench) {
  World w;
  w.state->mcp->set_client_hooks({});  // no warm-up: only the build is measured
  std::vector<AgentMcpServer> links;
  for (int s = 0; s < 3; ++s) {
    McpServerConfig c;
    c.name = "Server " + std::to_string(s);
    c.url = "https://s" + std::to_string(s) + ".example.test/mcp";
    const std::string id = w.save(c);
    const std::string prefix = "server_" + std::to_string(s);
    std::vector<McpToolInfo> tools;
    AgentMcpServer link;
    link.server_id = id;
    for (int t = 0; t < 50; ++t) {
      McpToolInfo tool;
      tool.name = "tool_" + std::to_string(t);
      tool.description = "Looks up the record number " + std::to_string(t) + " and answers its fields.";
      tool.llm_name = prefix + "__" + tool.name;
      tool.schema_json =
          R"({"type":"object","properties":{"id":{"type":"string","description":"The record."},)"
          R"("limit":{"type":"integer","minimum":1,"maximum":50}},"required":["id"]})";
      tools.push_back(tool);
      link.allowed_tools.push_back(tool.name);
    }
    registry_lookup_locked(*w.state->mcp, id)->tools = tools;
    links.push_back(link);
  }
  for (auto _ : bench) {
    engine::SessionToolSet set;
    mcp_session_tools(*w.state->mcp, links, set);
    if (set.tools.size() != 150) bench.SkipWithError("not every tool was added");
    benchmark::DoNotOptimize(set);
  }
}
BENCHMARK(BM_SessionToolsBuild)->Unit(benchmark::kMillisecond);

// Measured inside one task, as tool calls and warm-ups call the keeper: a
// batch of reuses per iteration, the time given per reuse. The iterations
// are fixed: chosen from the time per reuse, they would run a hundred times
// longer than the library's minimum time.
void BM_EnsureReuse(benchmark::State& bench) {
  World w;
  const std::string id = w.peer();
  auto first = w.rt.block_on(mcp_session_ensure(w.state->mcp, id, false));
  if (!first) {
    bench.SkipWithError(first.error().message.c_str());
    return;
  }
  constexpr int kBatch = 100;
  for (auto _ : bench) {
    const auto elapsed = w.rt.block_on([](std::shared_ptr<McpRegistry> r, std::string id,
                                          McpHandle want) -> boost::asio::awaitable<std::chrono::nanoseconds> {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kBatch; ++i) {
        auto again = co_await mcp_session_ensure(r, id, false);
        if (!again || again.value() != want) throw std::runtime_error("the session was not reused");
      }
      co_return std::chrono::steady_clock::now() - start;
    }(w.state->mcp, id, first.value()));
    bench.SetIterationTime(std::chrono::duration<double>(elapsed).count() / kBatch);
  }
}
BENCHMARK(BM_EnsureReuse)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(5000);

void BM_ToolCallReused(benchmark::State& bench) {
  World w;
  const std::string id = w.peer();
  auto caller = mcp_tool_caller_new(w.state->mcp);
  const engine::McpToolRoute route{id, "Peer", "echo", 8000};
  auto first = w.rt.block_on(engine::mcp_tool_run(caller.get(), w.rt.clock(), route, R"({"text":"salut"})", 0));
  if (!first.ok) {
    bench.SkipWithError(first.text.c_str());
    return;
  }
  for (auto _ : bench) {
    auto out = w.rt.block_on(engine::mcp_tool_run(caller.get(), w.rt.clock(), route, R"({"text":"salut"})", 0));
    if (!out.ok) bench.SkipWithError(out.text.c_str());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ToolCallReused)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
