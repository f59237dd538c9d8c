// An MCP server's side of a session: each line of the input is one message
// from the server (as over stdio), read by the real JSON-RPC session while
// it asks for the tool list, page by page. A list it gets is turned into
// tool records and the schemas offered to a language model.
//
// One network thread, and the channel yields before every line: the order of
// a request and the lines that answer it is the same on every run.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcp/jsonrpc.hpp"
#include "models/mcp/schema.hpp"
#include "mcp/session.hpp"
#include "runtime/runtime.hpp"

using namespace corvane;
namespace asio = boost::asio;

namespace {

class LinesChannel final : public MessageChannel {
 public:
  explicit LinesChannel(std::string_view input) {
    while (!input.empty()) {
      const auto end = input.find('\n');
      lines_.emplace_back(input.substr(0, end));
      input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    }
  }
  void send(std::string) override {}
  asio::awaitable<ChannelItem> receive() override {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    ChannelItem item;
    if (next_ < lines_.size() && !closed_) {
      item.message = std::move(lines_[next_++]);
    } else {
      item.end = mcp_transport_error(std::string(kMcpTransportClosed));
    }
    co_return item;
  }
  void close() override { closed_ = true; }
  void kill() override { closed_ = true; }

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
  bool closed_ = false;
};

runtime::Runtime& fuzz_runtime() {
  static runtime::Runtime* rt = [] {
    runtime::RuntimeOptions options;
    options.network_threads = 1;
    options.blocking_threads = 1;
    options.realtime_threads = 1;
    return new runtime::Runtime(options);
  }();
  return *rt;
}

asio::awaitable<void> list_tools(runtime::Runtime& rt, std::string_view input) {
  McpConnection conn;
  conn.session = JsonRpcSession::start(rt, std::make_unique<LinesChannel>(input));
  auto listed = co_await mcp_tools_list(conn, rt.clock().now() + std::chrono::hours(1));
  conn.session->close();
  (void)co_await conn.session->wait_ended(rt.clock().now() + std::chrono::hours(1));
  if (!listed.ok()) co_return;
  for (const auto& tool : mcp_tools_from_list("srv", *listed.value)) {
    (void)mcp_tool_description(tool, "Server");
  }
  for (const auto& tool : *listed.value) {
    if (const json::Value* schema = json::member(tool, "inputSchema")) (void)mcp_input_schema_normalize(*schema);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  runtime::Runtime& rt = fuzz_runtime();
  rt.block_on(list_tools(rt, std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
