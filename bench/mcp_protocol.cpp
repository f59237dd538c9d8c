// The MCP session's own costs: a tool call over a live session to a local
// server (our Python peer, answering `echo`), and reading a 1 MB tools/list
// answer (900 tools with their schemas) through the JSON-RPC session.
// Targets: BM_ToolCallStdio < 3 ms per call, BM_JsonRpcParse < 15 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "mcp/errors.hpp"
#include "mcp_echo_calls.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/session.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"

#ifndef CORVANE_MCP_PEERS
// Used when the build sets no path. It is relative, so the peer is found only when the benchmark
// runs from the folder that holds `tests`.
#define CORVANE_MCP_PEERS "tests/peers/mcp"
#endif

namespace corvane {
namespace {

namespace asio = boost::asio;

// `mcp_echo_calls` connects before its loop, so the 60 seconds bound the connecting alone and its
// cost stays out of the figure; each call then has a limit of 30 seconds.
void BM_ToolCallStdio(benchmark::State& state) {
  runtime::Runtime rt;
  McpResolvedConfig config;
  config.transport = McpTransport::stdio;
  config.command = "/usr/bin/python3";
  config.args = {std::string(CORVANE_MCP_PEERS) + "/mcp_server.py", "--stdio", "--era", "modern"};
  mcp_echo_calls(state, rt, config, std::chrono::seconds(60));
}
// Real time, because the work of a call is partly done by another process, which this process's
// CPU time would miss.
BENCHMARK(BM_ToolCallStdio)->Unit(benchmark::kMillisecond)->UseRealTime();

// A channel that answers every request with the same prepared text.
class CannedChannel final : public MessageChannel {
 public:
  explicit CannedChannel(std::string answer_tail) : tail_(std::move(answer_tail)) {
    // Both ends stay in this object: what `send` queues on `tx_`, `receive` takes from `rx_`.
    auto [tx, rx] = runtime::unbounded_channel<std::string>();
    tx_ = std::move(tx);
    rx_ = std::move(rx);
  }
  // The answer must carry the id of its request, so the id is read from the message and written
  // back as JSON, which keeps its type. A request with id 7 gets `{"jsonrpc":"2.0","id":7,`
  // followed by the tail.
  void send(std::string message) override {
    const auto id = json::parse(message).value()["id"];
    tx_.try_send("{\"jsonrpc\":\"2.0\",\"id\":" + json::dump(id) + "," + tail_);
  }
  // An empty result from the queue means it was closed; it becomes an item without text that
  // carries a transport error.
  asio::awaitable<ChannelItem> receive() override {
    auto m = co_await rx_.recv();
    if (!m) co_return ChannelItem{std::nullopt, mcp_transport_error("transport closed")};
    co_return ChannelItem{std::move(m), {}};
  }
  void close() override { tx_.close(); }
  void kill() override { tx_.close(); }

 private:
  std::string tail_;
  runtime::Sender<std::string> tx_;
  runtime::Receiver<std::string> rx_;
};

// Eight parameters of about 100 bytes and a description of 200 make roughly 1.1 KB a tool, so 900
// tools come to about 1 MB. Even parameters are integers, odd ones strings.
std::string big_tools_tail() {
  json::Value tools = json::Value::array();
  for (int i = 0; tools.size() < 900; ++i) {
    json::Value props = json::Value::object();
    for (int p = 0; p < 8; ++p) {
      props["param_" + std::to_string(p)] = {
          {"type", p % 2 ? "string" : "integer"},
          {"description", "Valoarea parametrului " + std::to_string(p) + " pentru programarea din calendar"}};
    }
    tools.push_back({{"name", "tool_" + std::to_string(i)},
                     {"description", std::string(200, 'd')},
                     {"inputSchema", {{"type", "object"}, {"properties", props}}}});
  }
  const std::string result = json::dump({{"tools", tools}});
  // Not a JSON document by itself: the last brace closes the envelope that `CannedChannel::send`
  // opens, so the two must change together.
  return "\"result\":" + result + "}";
}

void BM_JsonRpcParse(benchmark::State& state) {
  runtime::Runtime rt;
  const std::string tail = big_tools_tail();
  auto session = JsonRpcSession::start(rt, std::make_unique<CannedChannel>(tail));
  for (auto _ : state) {
    // The deadline is taken anew for each request; one set before the loop would run out during a
    // long run.
    auto r =
        rt.block_on(session->request("tools/list", json::Value::object(), rt.clock().now() + std::chrono::seconds(30)));
    // The count is checked too, so that a list read only in part cannot pass for a fast one.
    if (!r.ok() || (*r.value)["tools"].size() != 900) {
      state.SkipWithError("no tool list");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  state.counters["answer_bytes"] = double(tail.size());
  session->kill();
}
BENCHMARK(BM_JsonRpcParse)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
