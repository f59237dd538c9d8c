// The older HTTP+SSE transport against our peer and the SDK's: the stream's
// opening and its endpoint, the order of what arrives, POST failures and
// their answers, and the close of the GET.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "i18n/language.hpp"
#include "mcp/errors.hpp"
#include "mcp/session.hpp"
#include "mcp/sse_legacy.hpp"
#include "mcp_http/http_peer.hpp"
#include "runtime/runtime.hpp"

namespace corvane {
namespace {

using json::Value;
using testing::HttpPeer;

constexpr auto kLimit = std::chrono::seconds(15);

// Connects, lists the tools and closes. The result is "" on success, "code: message" when
// connecting fails, and the bare error message when the listing fails. The language is set first
// because the expected texts are compared word for word.
std::string connect_error(const McpResolvedConfig& config) {
  ui_language_set(std::uint8_t(0));
  runtime::Runtime rt;
  auto conn = rt.block_on(mcp_connect(rt, config, kLimit, {}));
  if (!conn) return conn.error().code + ": " + conn.error().message;
  // A connection can come up and still be unusable. In the "failed notification" case faults start
  // at POST 1, counted from 0, so initialize passes and the failure shows in this listing.
  auto tools = rt.block_on(mcp_tools_list(*conn, rt.clock().now() + kLimit));
  // conn is moved from here and must not be used afterwards; tools already holds its own result.
  rt.block_on(mcp_session_close(std::move(conn).value()));
  return tools.ok() ? "" : tools.error.message;
}

TEST(McpHttpSse, OpeningTheStream) {
  // Looks like the answer to a request with id 1 but arrives before the endpoint, so before the
  // client has an address to POST to. The case expects a normal connection, so this odd protocol
  // version must not be taken as the server's reply.
  const std::string late_answer = R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"1999-01-01"}})";
  struct Case {
    std::string name;
    json::Value script;
    std::vector<std::string> extra;
    std::string error;  // empty: connects; a trailing '*' compares the start
  } cases[] = {
      {"plain", Value::object(), {}, ""},
      {"302", {{"get_status", 302}}, {}, "provider: Conectarea la serverul MCP a eșuat: HTTP 302 Found"},
      {"401", Value::object(), {"--bearer", "right"}, "unauthorized: Serverul MCP a refuzat autentificarea (HTTP 401)*"},
      {"403", {{"get_status", 403}}, {}, "unauthorized: Serverul MCP a refuzat accesul (HTTP 403)*"},
      {"type case and charset", {{"get_content_type", "Text/Event-Stream; charset=utf-8"}}, {}, ""},
      {"json type", {{"get_content_type", "application/json"}}, {},
       "provider: Serverul nu a răspuns cu un flux SSE (nici Streamable HTTP, nici HTTP+SSE)."},
      {"messages before the endpoint", {{"events_before_endpoint", json::Value::array({late_answer})}}, {}, ""},
      {"path with query", {{"endpoint", "/messages?session={session}&x=1"}}, {}, ""},
      {"empty data", {{"endpoint", ""}}, {}, ""},
      {"absolute, same origin", {{"endpoint", "http://127.0.0.1:{port}/messages?session={session}"}}, {}, ""},
      {"another port", {{"endpoint", "http://127.0.0.1:1/messages"}}, {},
       "provider: Serverul a cerut trimiterea mesajelor către alt domeniu; refuzat."},
      {"https endpoint", {{"endpoint", "https://127.0.0.1:{port}/messages"}}, {},
       "provider: Serverul a cerut trimiterea mesajelor către alt domeniu; refuzat."},
      {"second endpoint", {{"second_endpoint", true}}, {}, ""},
      {"non-JSON event", {{"bad_event", true}}, {}, ""},
      {"stall before the endpoint", {{"stall_before_endpoint_ms", 50}}, {}, ""},
      {"failed notification", {{"post_status", 500}, {"post_faults_from", 1}}, {},
       "JSON-RPC error -32603: Trimiterea către server a eșuat: HTTP 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    HttpPeer peer("--sse", "legacy", c.script, c.extra);
    auto config = peer.config(McpTransport::sse, "/sse");
    // Blanks around the address are added in each case, so they must be trimmed for any of them to
    // connect.
    config.url = "  " + config.url + " ";
    config.bearer = "wrong";
    // The wrong bearer is kept where extra arguments make the peer demand one, which is the 401
    // case; the others run without any.
    if (c.extra.empty()) config.bearer.reset();
    const std::string got = connect_error(config);
    // The '*' is cut off and just the start is compared, so "unauthorized: … (HTTP 401)*" leaves
    // the rest of the message open.
    if (!c.error.empty() && c.error.back() == '*') {
      const std::string want = c.error.substr(0, c.error.size() - 1);
      EXPECT_EQ(got.substr(0, want.size()), want) << c.name;
    } else {
      EXPECT_EQ(got, c.error) << c.name;
    }
  }
}

TEST(McpHttpSse, APostAnswered500FailsTheRequestAtOnce) {
  // The handshake's two POSTs (initialize, initialized) are spared; the tool call is the first hit.
  HttpPeer peer("--sse", "legacy", {{"post_status", 500}, {"post_faults_from", 2}});
  runtime::Runtime rt;
  auto conn = rt.block_on(mcp_connect(rt, peer.config(McpTransport::sse, "/sse"), kLimit, {}));
  ASSERT_TRUE(conn) << conn.error().message;
  // The limit is an hour on the real clock, so the failure has to come from the POST's status. If
  // the call waited for an answer on the stream, the test would hang instead of failing.
  auto r = rt.block_on(mcp_tools_call(*conn, "echo", Value::object(), rt.clock().now() + std::chrono::hours(1)));
  EXPECT_EQ(r.error.kind, McpError::Kind::rpc) << r.error.message;
  EXPECT_EQ(r.error.code, -32603);
  EXPECT_EQ(r.error.rpc_message, "Trimiterea către server a eșuat: HTTP 500 Internal Server Error");
  rt.block_on(mcp_session_close(std::move(conn).value()));
}

// A server that holds every POST after the handshake's. Two calls whose
// 10 s pass first: the one whose POST began may have been carried out, the
// one still waiting behind it was not sent. A call with time left gets the
// POST's own failure once its limit passes.
TEST(McpHttpSse, APostHeldPastItsLimitFails) {
  // The handshake's two POSTs (initialize, initialized) are spared; the tool call is the first hit.
  HttpPeer peer("--sse", "legacy", {{"post_pause_ms", 600000}, {"post_faults_from", 2}});
  // The runtime's time stands still until advance() is called, while the waits for the peer use
  // the real steady clock. The clock is declared before the runtime that points to it, so it is
  // destroyed after it.
  runtime::ManualClock clock;
  runtime::Runtime rt(runtime::RuntimeOptions{2, 2, &clock});
  auto conn = rt.block_on(mcp_connect(rt, peer.config(McpTransport::sse, "/sse"), kLimit, {}));
  ASSERT_TRUE(conn) << conn.error().message;
  // Counts POSTs in the peer's log: two from the handshake, so the first tool call is the third.
  const auto posts = [&] {
    std::size_t n = 0;
    for (const auto& r : peer.requests()) n += r["method"] == "POST";
    return n;
  };
  auto call = [&] {
    return rt.spawn(mcp_tools_call(*conn, "echo", Value::object(), clock.now() + std::chrono::seconds(10)));
  };
  auto sent = call();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The clock may move only once the peer has logged this POST. Earlier, the first call might time
  // out while still unsent, and may_have_run would be false.
  while (posts() < 3 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(posts(), 3u);
  auto held = call();  // queued behind the held POST
  // Both limits were computed while the clock stood still, so this one step of 10 s brings both
  // calls to their limit together.
  clock.advance(std::chrono::seconds(10));
  for (auto [task, went_out] : {std::pair{&sent, true}, std::pair{&held, false}}) {
    auto r = task->wait();
    EXPECT_EQ(r.error.kind, McpError::Kind::timeout) << r.error.message;
    EXPECT_EQ(r.error.may_have_run, went_out);
  }
  // Still three: the queued call was dropped after its timeout and not sent late.
  EXPECT_EQ(posts(), 3u);
  std::atomic<bool> done{false};
  // block_on keeps the test thread busy, so another thread has to move the clock. It adds 1 s
  // every 5 ms or so, which makes the call's one-hour limit at least 18 real seconds away and the
  // peer's pause of 600000 ms ten real minutes. The POST's own limit must pass before both, giving
  // -32603 and not a timeout.
  std::thread ticker([&] {
    while (!done) {
      clock.advance(std::chrono::seconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto r = rt.block_on(mcp_tools_call(*conn, "echo", Value::object(), clock.now() + std::chrono::hours(1)));
  // The thread is stopped and joined before any check, since leaving the test with it still
  // joinable would end the process.
  done = true;
  ticker.join();
  EXPECT_EQ(r.error.code, -32603) << r.error.message;
  // rfind with position 0 tests for a prefix; the cause after the colon is left open.
  EXPECT_EQ(r.error.rpc_message.rfind("Trimiterea către server a eșuat: ", 0), 0u) << r.error.rpc_message;
  rt.block_on(mcp_session_close(std::move(conn).value()));
}

TEST(McpHttpSse, ClosingTheClientClosesTheGet) {
  HttpPeer peer("--sse", "legacy");
  {
    // The inner block ends the session and the runtime while the peer lives on to log the closed
    // stream.
    runtime::Runtime rt;
    auto conn = rt.block_on(mcp_connect(rt, peer.config(McpTransport::sse, "/sse"), kLimit, {}));
    ASSERT_TRUE(conn) << conn.error().message;
    rt.block_on(mcp_session_close(std::move(conn).value()));
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The peer notices the close in its own time, so its log is polled for up to 10 real seconds.
  while (!peer.stream_closed() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(peer.stream_closed());
}

// The SDK's own server, as the second implementation of both transports, on
// a port of the system's choice that its READY line names (0 when it never
// listened within 20 s).
struct SdkPeer {
  explicit SdkPeer(const std::string& mode) {
    platform::ChildSpec spec;
    // env finds node through PATH, so no fixed install place is needed.
    spec.program = "/usr/bin/env";
    spec.args = {"node", std::string(CORVANE_MCP_PEERS) + "/sdk_server.mjs", mode, "0"};
    child = std::move(platform::ChildProcess::spawn(spec).value());
    const int out = child.take_stdout();
    std::string line;
    char c = 0;
    // poll guards each single byte, so a silent server cannot block the test. The loop ends at the
    // line end, after 20 s without a byte, on an error, or when the output closes.
    for (pollfd p{out, POLLIN, 0}; line.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0 &&
                                   ::read(out, &c, 1) == 1;)
      line += c;
    ::close(out);
    // Six is the length of "READY ", so "READY 40123" gives 40123. Any other line leaves port at
    // 0, which the test checks before connecting.
    if (line.starts_with("READY ")) port = std::atoi(line.c_str() + 6);
  }
  platform::ChildProcess child;
  int port = 0;
};

TEST(McpHttpSse, SdkPeerOverBothTransports) {
  struct Case {
    std::string mode;
    McpTransport transport;
    std::string path;
  } cases[] = {{"--http", McpTransport::http, "/mcp"}, {"--sse", McpTransport::sse, "/sse"}};
  for (const auto& c : cases) {
    SdkPeer peer(c.mode);
    ASSERT_NE(peer.port, 0) << c.mode;
    McpResolvedConfig config;
    config.transport = c.transport;
    config.url = "http://127.0.0.1:" + std::to_string(peer.port) + c.path;
    runtime::Runtime rt;
    auto conn = rt.block_on(mcp_connect(rt, config, kLimit, {}));
    ASSERT_TRUE(conn) << c.mode << ": " << conn.error().message;
    EXPECT_EQ(conn->protocol, "2025-11-25") << c.mode;
    EXPECT_EQ(conn->server_name, "sdk-peer 1.0") << c.mode;
    // The transport in use must be the one asked for, so a silent fallback to the other would fail
    // here.
    EXPECT_EQ(conn->transport_used, c.transport) << c.mode;
    auto r = rt.block_on(mcp_tools_call(*conn, "echo", Value{{"text", "sdk"}}, rt.clock().now() + kLimit));
    ASSERT_TRUE(r.ok()) << c.mode << ": " << r.error.message;
    EXPECT_EQ((*r.value)["content"][0]["text"], "sdk") << c.mode;
    rt.block_on(mcp_session_close(std::move(conn).value()));
  }
}

}  // namespace
}  // namespace corvane
