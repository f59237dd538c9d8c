// Streamable HTTP in each protocol era against our peer: the headers every
// request carries, the older era's session, stream and DELETE, the
// fallback to HTTP+SSE, and the failures that end a connect at once.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <thread>

#include "i18n/language.hpp"
#include "base/log.hpp"
#include "mcp/errors.hpp"
#include "mcp/http.hpp"
#include "models/mcp/schema.hpp"
#include "mcp/session.hpp"
#include "common/wait_until.hpp"
#include "mcp_http/http_peer.hpp"
#include "runtime/runtime.hpp"

namespace corvane {
namespace {

using json::Value;
using testing::header_of;
using testing::HttpPeer;

// Serves in two forms: as the time a connect may take, and, added to the runtime clock's present
// time, as the absolute deadline of a request. The last test spells its 15 s out in the expected
// message, so a change here has to be made there too.
constexpr auto kLimit = std::chrono::seconds(15);

// What is left of a run once its connection is closed, copied into plain values that outlive both
// the connection and the runtime.
struct Outcome {
  std::optional<std::string> protocol;
  std::optional<std::string> server_name;
  // Starts as a transport that no test here expects, so a run that never got as far as a
  // connection cannot pass for one over HTTP or SSE.
  McpTransport used = McpTransport::stdio;
  bool watch = false;
  std::vector<std::string> tools;
  // The first content item's text dumped as JSON, so a string keeps its quotes: an echo of salut
  // reads "\"salut\"". A failed call leaves its error message here and not in `error`, and without
  // a call it stays empty.
  std::string call_text;
  std::string error;  // "code: message"
};

// Connects, lists the tools, calls `call` when given, closes.
Outcome run(const McpResolvedConfig& config, std::optional<std::pair<std::string, Value>> call = std::nullopt) {
  // Expected messages are written out word for word in this language, and the setting is made
  // before anything that could word an error.
  ui_language_set(std::uint8_t(0));
  runtime::Runtime rt;
  Outcome out;
  auto conn = rt.block_on(mcp_connect(rt, config, kLimit, {}));
  if (!conn) {
    // A failed connect leaves nothing to list or close, so the run ends here with the other fields
    // at their defaults.
    out.error = conn.error().code + ": " + conn.error().message;
    return out;
  }
  out.protocol = conn->protocol;
  out.server_name = conn->server_name;
  out.used = conn->transport_used;
  out.watch = conn->watch.has_value();
  auto tools = rt.block_on(mcp_tools_list(*conn, rt.clock().now() + kLimit));
  if (tools.ok()) {
    for (const auto& t : *tools.value) out.tools.push_back(t["name"].get<std::string>());
  } else {
    // A failed listing gives its message alone, without a code in front, and does not stop the
    // run: the call and the close still follow.
    out.error = tools.error.message;
  }
  if (call) {
    auto r = rt.block_on(mcp_tools_call(*conn, call->first, call->second, rt.clock().now() + kLimit));
    out.call_text = r.ok() ? json::dump((*r.value)["content"][0]["text"]) : r.error.message;
  }
  // The close takes the connection over by move, so everything the outcome needs has been copied
  // out by now. Waiting for it here lets tests look at the peer's requests after the session's
  // end.
  rt.block_on(mcp_session_close(std::move(conn).value()));
  return out;
}

TEST(McpStreamableHttp, ModernEraSendsItsHeadersOnEveryRequest) {
  // The annotation asks for this argument to be repeated as a header: the call below passes region
  // "eu", which has to arrive as `Mcp-Param-Region: eu` as well.
  Value region = {{"type", "string"}, {"x-mcp-header", "Region"}};
  Value tool = {{"name", "echo"},
                {"inputSchema", {{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}, {"region", region}}}}}};
  HttpPeer peer("--http", "modern", {{"tools", json::Value::array({tool})}});
  auto out = run(peer.config(McpTransport::http, "/mcp"), std::pair{"echo", Value{{"text", "salut"}, {"region", "eu"}}});
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.protocol, "2026-07-28");
  EXPECT_EQ(out.used, McpTransport::http);
  EXPECT_EQ(out.call_text, "\"salut\"");
  const auto requests = peer.requests();
  // An exact count, as the indexes below rely on it: 0 is the discovery, 1 the listing and 2 the
  // call.
  ASSERT_EQ(requests.size(), 3u);  // discover, list, call: no GET, no DELETE
  for (const auto& r : requests) {
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(header_of(r, "Accept"), "application/json, text/event-stream");
    EXPECT_EQ(header_of(r, "MCP-Protocol-Version"), "2026-07-28");
    // An empty string stands for a header that is absent: this era has no session to name.
    EXPECT_EQ(header_of(r, "Mcp-Session-Id"), "");
  }
  EXPECT_EQ(header_of(requests[0], "Mcp-Method"), "server/discover");
  EXPECT_EQ(header_of(requests[2], "Mcp-Method"), "tools/call");
  EXPECT_EQ(header_of(requests[2], "Mcp-Name"), "echo");
  EXPECT_EQ(header_of(requests[2], "Mcp-Param-Region"), "eu");
}

TEST(McpStreamableHttp, AnswersAsEventStreams) {
  // The same exchange as with plain JSON answers, but each result has to be read out of an event
  // stream; the list and the text must come out the same.
  HttpPeer peer("--http", "modern", {{"sse_answers", true}});
  auto out = run(peer.config(McpTransport::http, "/mcp"), std::pair{"echo", Value{{"text", "flux"}}});
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.tools, std::vector<std::string>{"echo"});
  EXPECT_EQ(out.call_text, "\"flux\"");
}

TEST(McpStreamableHttp, OlderEraKeepsItsSessionAndDeletesIt) {
  HttpPeer peer("--http", "legacy");
  auto out = run(peer.config(McpTransport::http, "/mcp"), std::pair{"echo", Value{{"text", "x"}}});
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.protocol, "2025-11-25");
  EXPECT_EQ(out.used, McpTransport::http);
  const auto requests = peer.requests();
  // discover, initialize, initialized, GET stream, list, call, DELETE
  ASSERT_GE(requests.size(), 6u);
  // Index 2 is `notifications/initialized`, the first request after the answer to `initialize`,
  // and so the first that can carry the session's id. The loop starts there for the same reason
  // and takes in the closing DELETE.
  const std::string sid = header_of(requests[2], "Mcp-Session-Id");
  ASSERT_FALSE(sid.empty());
  // The GET is looked for at any position, since the stream is opened alongside the listing and
  // the call and may reach the peer before or after them.
  bool get = false;
  for (std::size_t i = 2; i < requests.size(); ++i) {
    EXPECT_EQ(header_of(requests[i], "Mcp-Session-Id"), sid) << i;
    EXPECT_EQ(header_of(requests[i], "MCP-Protocol-Version"), "2025-11-25") << i;
    get = get || requests[i]["method"] == "GET";
  }
  EXPECT_TRUE(get);
  EXPECT_EQ(requests.back()["method"], "DELETE");
}

// A server that keeps to the lifecycle refuses a request of a session whose
// `notifications/initialized` it has not taken yet: none is sent before.
TEST(McpStreamableHttp, RequestsWaitUntilTheSessionIsInitialised) {
  // The listing follows the connect at once, so without the hold it would fall within these 300
  // ms, be refused, and show up in `out.error`.
  HttpPeer peer("--http", "legacy", {{"initialized_pause_ms", 300}});
  auto out = run(peer.config(McpTransport::http, "/mcp"), std::pair{"echo", Value{{"text", "trei"}}});
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.tools, std::vector<std::string>{"echo"});
  EXPECT_EQ(out.call_text, "\"trei\"");
}

// A server whose answer to `notifications/initialized` is an event stream
// it keeps open: the status line ends the hold.
TEST(McpStreamableHttp, TheHoldEndsAtTheStatusLine) {
  HttpPeer peer("--http", "legacy", {{"initialized_answer", "stream"}});
  runtime::Runtime rt;
  // The connect gets 3 s and not `kLimit` because a notification still unanswered at the connect's
  // deadline ends the session as refused. A hold that waited for the open stream to finish would
  // run into that deadline, and the listing below would fail.
  auto conn = rt.block_on(mcp_connect(rt, peer.config(McpTransport::http, "/mcp"), std::chrono::seconds(3), {}));
  ASSERT_TRUE(conn) << conn.error().message;
  auto tools = rt.block_on(mcp_tools_list(*conn, rt.clock().now() + kLimit));
  ASSERT_TRUE(tools.ok()) << tools.error.message;
  auto call = rt.block_on(mcp_tools_call(*conn, "echo", Value{{"text", "patru"}}, rt.clock().now() + kLimit));
  ASSERT_TRUE(call.ok()) << call.error.message;
  EXPECT_EQ((*call.value)["content"][0]["text"], "patru");
  EXPECT_FALSE(mcp_session_closed(*conn));
  rt.block_on(mcp_session_close(std::move(conn).value()));
}

// Strict servers whose first session's `notifications/initialized` gets no
// status line: its POST is reset as it arrives or 2 s later, or it is never
// answered by the connect's deadline (3 s here). That session ends as one
// the server refused, worded so, and nothing it held goes out (the server
// would refuse it as before initialisation); the next session is served.
TEST(McpStreamableHttp, AnInitialisedWithoutAStatusLineEndsTheSessionAndTheNextOneIsServed) {
  // `why` is empty for the two resets, where only the start of the message is checked. The third
  // case is limited to one session by its script, so that the second connect is answered.
  struct Case {
    std::string name;
    Value script;
    std::string why;  // what came instead of a status line
  } cases[] = {
      {"reset at once", {{"reset_initialized", {{"after_ms", 0}}}}, ""},
      {"reset after 2 s", {{"reset_initialized", {{"after_ms", 2000}}}}, ""},
      {"never answered",
       {{"initialized_answer", "never"}, {"initialized_answer_sessions", 1}},
       "niciun răspuns în timpul conectării"},
  };
  ui_language_set(std::uint8_t(0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpPeer peer("--http", "legacy", c.script);
    runtime::Runtime rt;
    auto conn = rt.block_on(mcp_connect(rt, peer.config(McpTransport::http, "/mcp"), std::chrono::seconds(3), {}));
    // The connect itself succeeds: the missing status line shows only in the first request that
    // was held for it, here the listing.
    ASSERT_TRUE(conn) << conn.error().message;
    auto tools = rt.block_on(mcp_tools_list(*conn, rt.clock().now() + kLimit));
    ASSERT_FALSE(tools.ok());
    EXPECT_TRUE(tools.error.session_refused);
    EXPECT_TRUE(mcp_session_closed(*conn));
    ASSERT_TRUE(mcp_session_refused(*conn));
    // The request's own error does not name the server; the classified message adds its address,
    // with the port the peer was given for this case.
    const std::string said = mcp_request_error_classify(tools.error, conn->address, false).message;
    const std::string start = "Serverul MCP 127.0.0.1:" + std::to_string(peer.port) +
                              " a refuzat sesiunea: nu a răspuns la notifications/initialized (";
    EXPECT_TRUE(said.starts_with(start)) << said;
    // With a reason given the whole message is compared, down to the closing bracket and full
    // stop; otherwise the text inside the brackets is left open.
    if (!c.why.empty()) EXPECT_EQ(said, start + c.why + ").");
    rt.block_on(mcp_session_close(std::move(conn).value()));
    // Nothing the refused session held reached the server.
    for (const auto& m : peer.messages()) {
      const std::string method = m.value("method", "");
      EXPECT_TRUE(method == "initialize" || method == "notifications/initialized") << method;
    }

    // The same peer takes a fresh session, which shows that the refusal belonged to the first
    // session and not to the server's address.
    auto next = rt.block_on(mcp_connect(rt, peer.config(McpTransport::http, "/mcp"), std::chrono::seconds(3), {}));
    ASSERT_TRUE(next) << next.error().message;
    auto call = rt.block_on(mcp_tools_call(*next, "echo", Value{{"text", "cinci"}}, rt.clock().now() + kLimit));
    ASSERT_TRUE(call.ok()) << call.error.message;
    EXPECT_EQ((*call.value)["content"][0]["text"], "cinci");
    rt.block_on(mcp_session_close(std::move(next).value()));
  }
}

// Servers that close kept-alive connections idle for 2.5 s (announcing
// nothing) or 2 s (announcing `Keep-Alive: timeout=2`), the close crossing
// the next request on the way, so that a POST written on the connection
// after that limit is never read: a tool call 20 ms before or after the
// limit is answered and run once, in either era.
TEST(McpStreamableHttp, ACallAtTheServersIdleLimitIsAnsweredAndRunsOnce) {
  // The two scripts differ in whether the client can know the limit. Unannounced, it learns of the
  // 2.5 s only from the close itself; announced, `announce_s` gives the same 2 s as `after_ms`.
  const Value unannounced = {{"after_ms", 2500}, {"delay_ms", 150}, {"crossing", true}};
  const Value announced = {{"after_ms", 2000}, {"delay_ms", 150}, {"crossing", true}, {"announce_s", 2}};
  struct Case {
    std::string name;
    Value idle_close;
    // How long the connection rests between the listing's answer and the call: 2480 and 2520 ms
    // lie 20 ms either side of 2500, as 1980 and 2020 do around 2000.
    std::chrono::milliseconds idle;
  } cases[] = {
      {"20 ms before 2.5 s", unannounced, std::chrono::milliseconds(2480)},
      {"20 ms after 2.5 s", unannounced, std::chrono::milliseconds(2520)},
      {"20 ms before an announced 2 s", announced, std::chrono::milliseconds(1980)},
      {"20 ms after an announced 2 s", announced, std::chrono::milliseconds(2020)},
  };
  for (const char* era : {"legacy", "modern"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(era) + ", " + c.name);
      HttpPeer peer("--http", era, {{"idle_close", c.idle_close}});
      runtime::Runtime rt;
      auto conn = rt.block_on(mcp_connect(rt, peer.config(McpTransport::http, "/mcp"), kLimit, {}));
      ASSERT_TRUE(conn) << conn.error().message;
      // The listing leaves a kept-alive connection behind, and its answer is the last traffic
      // before the pause, so the idle time is counted from here.
      ASSERT_TRUE(rt.block_on(mcp_tools_list(*conn, rt.clock().now() + kLimit)).ok());
      // The call's moment is the case's schedule.
      std::this_thread::sleep_until(std::chrono::steady_clock::now() + c.idle);
      auto call = rt.block_on(mcp_tools_call(*conn, "echo", Value{{"text", "sase"}}, rt.clock().now() + kLimit));
      ASSERT_TRUE(call.ok()) << call.error.message;
      EXPECT_EQ((*call.value)["content"][0]["text"], "sase");
      rt.block_on(mcp_session_close(std::move(conn).value()));
      // Counts the calls that the peer took in, not the attempts to send one. A POST lost to the
      // close may go out again, so 0 would mean a lost call and 2 a call repeated after it had
      // been read.
      std::size_t ran = 0;
      for (const auto& m : peer.messages()) ran += m.value("method", "") == "tools/call";
      EXPECT_EQ(ran, 1u);
    }
  }
}

// A server that runs a tool call and then loses the kept-alive connection
// before answering it (a crash, an idle-timeout proxy, a load balancer's
// drain), 50 ms or 2 s later: the call is not sent again, so the server
// runs it once; it fails as a dropped connection, and the session carries
// the next call.
TEST(McpStreamableHttp, ACallWhoseConnectionDropsUnansweredRunsOnce) {
  ui_language_set(std::uint8_t(0));
  for (const char* era : {"modern", "legacy"}) {
    for (const int drop_ms : {50, 2000}) {
      SCOPED_TRACE(std::string(era) + ", dropped after " + std::to_string(drop_ms) + " ms");
      HttpPeer peer("--http", era, {{"drop_call_after_ms", drop_ms}});
      runtime::Runtime rt;
      auto conn = rt.block_on(mcp_connect(rt, peer.config(McpTransport::http, "/mcp"), kLimit, {}));
      ASSERT_TRUE(conn) << conn.error().message;
      ASSERT_TRUE(rt.block_on(mcp_tools_list(*conn, rt.clock().now() + kLimit)).ok());
      auto first = rt.block_on(mcp_tools_call(*conn, "echo", Value{{"text", "unu"}}, rt.clock().now() + kLimit));
      ASSERT_FALSE(first.ok());
      // The failure must be of the transport kind: the server gave no answer, so there is no error
      // of its own to report, and the client cannot tell from this whether the tool ran.
      EXPECT_EQ(first.error.kind, McpError::Kind::transport);
      EXPECT_EQ(first.error.message, "serverul a închis conexiunea fără să răspundă");
      auto second = rt.block_on(mcp_tools_call(*conn, "echo", Value{{"text", "doi"}}, rt.clock().now() + kLimit));
      ASSERT_TRUE(second.ok()) << second.error.message;
      EXPECT_FALSE(mcp_session_closed(*conn));
      rt.block_on(mcp_session_close(std::move(conn).value()));
      // Keeps the argument of each call and not just a count, so that a repeat can be told from
      // the next call: sending the first again would give unu, unu, doi.
      std::vector<std::string> executed;
      for (const auto& m : peer.messages()) {
        if (m.value("method", "") == "tools/call") executed.push_back(m["params"]["arguments"].value("text", ""));
      }
      EXPECT_EQ(executed, (std::vector<std::string>{"unu", "doi"}));
    }
  }
}

// A strict server that answers `notifications/initialized` outside 2xx:
// the session ends as refused with the server's status and words, and
// nothing it held goes out (neither the listing nor the server's stream).
TEST(McpStreamableHttp, ARefusedInitialisedEndsTheSessionAndSendsNothingItHeld) {
  // `error` is the text expected from the refusal: status and reason, then the server's message.
  // Only the message's first line is kept, so "not ready\nretry later" gives "HTTP 400 Bad
  // Request: not ready", and an empty message leaves the status without a colon.
  struct Case {
    Value refusal;
    std::string error;
  } cases[] = {
      {{{"status", 503}, {"code", -32000}, {"message", "Server not initialized"}},
       "HTTP 503 Service Unavailable: Server not initialized"},
      {{{"status", 400}, {"message", "not ready\nretry later"}}, "HTTP 400 Bad Request: not ready"},
      {{{"status", 500}, {"message", ""}}, "HTTP 500 Internal Server Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    HttpPeer peer("--http", "legacy", {{"refuse_initialized", c.refusal}});
    runtime::Runtime rt;
    auto conn = rt.block_on(mcp_connect(rt, peer.config(McpTransport::http, "/mcp"), kLimit, {}));
    ASSERT_TRUE(conn) << conn.error().message;
    auto tools = rt.block_on(mcp_tools_list(*conn, rt.clock().now() + kLimit));
    ASSERT_FALSE(tools.ok());
    EXPECT_TRUE(tools.error.session_refused);
    EXPECT_EQ(tools.error.message, c.error);
    EXPECT_TRUE(mcp_session_closed(*conn));
    // The refusal can also be read from the connection itself, with the same words as the failed
    // listing, so a caller need not keep that request's error.
    auto refused = mcp_session_refused(*conn);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error.message, c.error);
    EXPECT_EQ(mcp_request_error_classify(tools.error, conn->address, false).message,
              "Serverul MCP 127.0.0.1:" + std::to_string(peer.port) +
                  " a refuzat sesiunea: a răspuns la notifications/initialized cu " + c.error + ".");
    // Whatever comes after fails at once, without another request.
    auto call = rt.block_on(mcp_tools_call(*conn, "echo", Value{{"text", "x"}}, rt.clock().now() + kLimit));
    EXPECT_TRUE(call.error.session_refused);
    rt.block_on(mcp_session_close(std::move(conn).value()));
    // Requests and messages are counted apart: the peer records all three POSTs as requests, but
    // of these only `initialize` as a message.
    std::size_t posts = 0;
    for (const auto& r : peer.requests()) {
      posts += r["method"] == "POST";
      EXPECT_NE(r["method"], "GET");
    }
    EXPECT_EQ(posts, 3u);  // the discovery, `initialize` and `notifications/initialized`
    for (const auto& m : peer.messages()) EXPECT_EQ(m.value("method", ""), "initialize");
  }
}

TEST(McpStreamableHttp, A404ToTheSessionEndsItWithoutADelete) {
  // The peer serves one call and then no longer knows the session, so the first call below
  // succeeds and the second meets the 404.
  HttpPeer peer("--http", "legacy", {{"sessions_lost_after_calls", 1}});
  runtime::Runtime rt;
  auto conn = rt.block_on(mcp_connect(rt, peer.config(McpTransport::http, "/mcp"), kLimit, {}));
  ASSERT_TRUE(conn) << conn.error().message;
  // The session's stream is asked for before the session is lost: a GET
  // still on its way would reach the peer after the count below.
  ASSERT_TRUE(testing::wait_until([&] {
    for (const auto& r : peer.requests()) {
      if (r["method"] == "GET") return true;
    }
    return false;
  }));
  auto first = rt.block_on(mcp_tools_call(*conn, "echo", Value{{"text", "unu"}}, rt.clock().now() + kLimit));
  ASSERT_TRUE(first.ok()) << first.error.message;
  EXPECT_FALSE(mcp_session_lost(*conn));
  auto second = rt.block_on(mcp_tools_call(*conn, "echo", Value{{"text", "doi"}}, rt.clock().now() + kLimit));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error.kind, McpError::Kind::transport);
  EXPECT_EQ(second.error.message, kMcpSessionGone);
  EXPECT_TRUE(mcp_session_lost(*conn));
  // Whatever comes after fails at once, without another request.
  const std::size_t sent = peer.requests().size();
  auto third = rt.block_on(mcp_tools_list(*conn, rt.clock().now() + kLimit));
  EXPECT_EQ(third.error.message, kMcpSessionGone);
  rt.block_on(mcp_session_close(std::move(conn).value()));
  const auto requests = peer.requests();
  EXPECT_EQ(requests.size(), sent);
  for (const auto& r : requests) EXPECT_NE(r["method"], "DELETE");
}

// The server drops its notification stream; an announcement made while
// none is open comes on the stream opened again with the last event id.
TEST(McpStreamableHttp, ADroppedNotificationStreamIsResumedWhereTheServerGaveIds) {
  // The script's times overlap on purpose: the stream is dropped at 100 ms, the announcement is
  // made at 250 ms, and the client returns 400 ms after the drop, at about 500 ms. Only an event
  // id lets the server hand over what was missed in between.
  for (const bool ids : {true, false}) {
    HttpPeer peer("--http", "legacy",
                  {{"event_ids", ids}, {"retry_ms", 400}, {"get_drop_ms", 100}, {"list_changed_after_ms", 250}});
    runtime::Runtime rt;
    auto [tx, rx] = runtime::unbounded_channel<int>();
    // The sender is shared so that the callback holding it can be copied without the sender itself
    // having to be copyable.
    auto sender = std::make_shared<runtime::Sender<int>>(std::move(tx));
    auto conn = rt.block_on(
        mcp_connect(rt, peer.config(McpTransport::http, "/mcp"), kLimit, [sender] { sender->try_send(1); }));
    ASSERT_TRUE(conn) << conn.error().message;
    // The announcement comes about half a second in; without ids it never does.
    const auto limit = ids ? std::chrono::seconds(10) : std::chrono::seconds(1);
    // Everything reaches the coroutine as a parameter, since captures would live in the lambda
    // object and not in the coroutine's frame. The references hold because `block_on` returns only
    // once the coroutine is done.
    auto got = rt.block_on([](runtime::Receiver<int>& r, runtime::Clock& c, auto wait) -> boost::asio::awaitable<bool> {
      auto item = co_await r.recv_until(c, c.now() + wait);
      co_return item.has_item();
    }(rx, rt.clock(), limit));
    EXPECT_EQ(got, ids) << "event ids " << ids;
    // Each GET adds one entry, so the length says how often the stream was opened: with ids a
    // first plain GET and one resuming after event 0, without ids the first alone. Gathered before
    // the close, while the session is still live.
    std::vector<std::string> resumed_from;
    for (const auto& r : peer.requests()) {
      if (r["method"] == "GET") resumed_from.push_back(header_of(r, "Last-Event-ID"));
    }
    rt.block_on(mcp_session_close(std::move(conn).value()));
    if (ids) {
      EXPECT_EQ(resumed_from, (std::vector<std::string>{"", "0"}));
    } else {
      EXPECT_EQ(resumed_from, std::vector<std::string>{""});
    }
  }
}

TEST(McpStreamableHttp, ToolsWithAnInvalidHeaderAnnotationAreDropped) {
  auto tool = [](const std::string& name, Value props) {
    return Value{{"name", name}, {"inputSchema", {{"type", "object"}, {"properties", std::move(props)}}}};
  };
  const Value region = {{"type", "string"}, {"x-mcp-header", "Region"}};
  // The first two are kept and each of the other eight breaks one rule: an empty name, a space, a
  // non-ASCII letter, a name that is no string, two names equal but for case, and types that are
  // or may be an object or array. A union with null is allowed, as `mirrored` shows.
  const std::vector<Value> tools = {
      tool("plain", {{"text", {{"type", "string"}}}}),
      tool("mirrored", {{"region", region}, {"n", {{"type", {"integer", "null"}}, {"x-mcp-header", "N"}}}}),
      tool("blank", {{"q", {{"type", "string"}, {"x-mcp-header", ""}}}}),
      tool("spaced", {{"q", {{"type", "string"}, {"x-mcp-header", "My Region"}}}}),
      tool("non_ascii", {{"q", {{"type", "string"}, {"x-mcp-header", "Regiune\u021b"}}}}),
      tool("number", {{"q", {{"type", "string"}, {"x-mcp-header", 7}}}}),
      tool("twice", {{"a", region}, {"b", {{"type", "string"}, {"x-mcp-header", "REGION"}}}}),
      tool("object", {{"q", {{"type", "object"}, {"x-mcp-header", "Q"}}}}),
      tool("array", {{"q", {{"type", "array"}, {"x-mcp-header", "Q"}}}}),
      tool("either", {{"q", {{"type", {"string", "object"}}, {"x-mcp-header", "Q"}}}}),
  };
  // Has to exist before the tools are read, or their warnings would not be captured.
  log::Capture capture;
  std::vector<std::string> kept;
  for (const auto& t : mcp_tools_from_list("p", tools, McpParamHeaders::mirrored)) kept.push_back(t.name);
  EXPECT_EQ(kept, (std::vector<std::string>{"plain", "mirrored"}));
  std::vector<std::string> warned;
  for (const auto& r : capture.records()) {
    if (r.level == log::Level::warn) warned.push_back(r.text);
  }
  // One warning for each dropped tool, in the order of the list, so the first is about `blank`.
  ASSERT_EQ(warned.size(), 8u);
  EXPECT_EQ(warned[0], "mcp: instrumentul „blank” are o adnotare x-mcp-header nevalidă și nu este oferit");
  // Pairs of property and header name. The comparison minds the order: `n` comes before `region`
  // although the tool declares them the other way round.
  EXPECT_EQ(mcp_tool_param_headers(tools[1]),
            (std::vector<std::pair<std::string, std::string>>{{"n", "N"}, {"region", "Region"}}));
}

TEST(McpStreamableHttp, VersionHeaderOnlyFromItsRevision) {
  // This revision came before the `MCP-Protocol-Version` header, which arrived with 2025-06-18, so
  // once it is agreed on the header has to stay away.
  HttpPeer peer("--http", "legacy", {{"legacy_version", "2025-03-26"}});
  auto out = run(peer.config(McpTransport::http, "/mcp"));
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.protocol, "2025-03-26");
  const auto requests = peer.requests();
  // Makes sure that the loop below has at least one request to look at and cannot pass by checking
  // nothing.
  ASSERT_GE(requests.size(), 2u);
  // The first request is the modern discovery, which names its own version.
  for (std::size_t i = 1; i < requests.size(); ++i)
    EXPECT_EQ(header_of(requests[i], "MCP-Protocol-Version"), "") << json::dump(requests[i]);
}

TEST(McpStreamableHttp, DualServerStaysModern) {
  HttpPeer peer("--http", "dual");
  auto out = run(peer.config(McpTransport::http, "/mcp"));
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.protocol, "2026-07-28");
  // A server that speaks both eras is settled by the discovery alone; an `initialize` would mean
  // that the older era was tried as well.
  for (const auto& m : peer.messages()) EXPECT_NE(m["method"], "initialize");
}

TEST(McpStreamableHttp, OlderVersionsStartNoWatchAndBlankVersionsAreLeftOut) {
  HttpPeer peer("--http", "legacy",
                {{"legacy_version", "2025-06-18"}, {"list_changed_after_ms", 60000}, {"version", "  "}});
  auto out = run(peer.config(McpTransport::http, "/mcp"));
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.protocol, "2025-06-18");
  EXPECT_FALSE(out.watch);
  // The version made of two spaces adds nothing to the name, not even a separator.
  EXPECT_EQ(out.server_name, "peer");
}

TEST(McpStreamableHttp, ModernWatchReportsAChangedToolList) {
  HttpPeer peer("--http", "modern", {{"list_changed_after_ms", 50}});
  runtime::Runtime rt;
  auto [tx, rx] = runtime::unbounded_channel<int>();
  auto sender = std::make_shared<runtime::Sender<int>>(std::move(tx));
  auto conn = rt.block_on(mcp_connect(rt, peer.config(McpTransport::http, "/mcp"), kLimit, [sender] {
    sender->try_send(1);
  }));
  ASSERT_TRUE(conn) << conn.error().message;
  EXPECT_TRUE(conn->watch.has_value());
  auto got = rt.block_on([](runtime::Receiver<int>& r, runtime::Clock& c) -> boost::asio::awaitable<bool> {
    // The 20 s are a ceiling for a slow machine: the wait ends with the announcement, which the
    // peer makes after 50 ms.
    auto item = co_await r.recv_until(c, c.now() + std::chrono::seconds(20));
    co_return item.has_item();
  }(rx, rt.clock()));
  EXPECT_TRUE(got);
  rt.block_on(mcp_session_close(std::move(conn).value()));
}

TEST(McpStreamableHttp, AGivenUpRequestClosesItsOwnPost) {
  // The tool pauses for 3 s and the call's deadline is 100 ms, so the client gives up long before
  // an answer could come.
  HttpPeer peer("--http", "modern", {{"steps", {{"echo", json::Value::array({Value{{"pause_ms", 3000}}})}}}});
  runtime::Runtime rt;
  auto conn = rt.block_on(mcp_connect(rt, peer.config(McpTransport::http, "/mcp"), kLimit, {}));
  ASSERT_TRUE(conn);
  auto r = rt.block_on(
      mcp_tools_call(*conn, "echo", Value{{"text", "x"}}, rt.clock().now() + std::chrono::milliseconds(100)));
  EXPECT_EQ(r.error.kind, McpError::Kind::timeout);
  rt.block_on(mcp_session_close(std::move(conn).value()));
  // In this era giving up shows in the closed POST alone, and no cancellation message is sent
  // beside it.
  for (const auto& m : peer.messages()) EXPECT_NE(m["method"], "notifications/cancelled");
}

TEST(McpStreamableHttp, FailuresThatEndTheAttempt) {
  struct Case {
    std::string name;
    json::Value script;
    std::vector<std::string> extra;
    // Compared as a prefix, since the message may go on: in the last case it continues with the
    // port, which is known only once the peer runs.
    std::string error_start;
    // A count of 1 says that a 401 or 403 ends the attempt at the discovery, with neither the
    // older era nor HTTP+SSE tried. After a 404 the other transport gets its turn, so the number
    // is left open.
    std::size_t requests;  // 0: not checked
  } cases[] = {
      {"wrong token", Value::object(), {"--bearer", "right"}, "unauthorized: Serverul MCP a refuzat autentificarea (HTTP 401)", 1},
      {"forbidden", {{"post_status", 403}}, {}, "unauthorized: Serverul MCP a refuzat accesul (HTTP 403)", 1},
      {"both transports fail", {{"post_status", 404}}, {},
       "provider: Adresa nu există pe serverul 127.0.0.1:", 0},
  };
  for (const auto& c : cases) {
    HttpPeer peer("--http", "dual", c.script, c.extra);
    auto config = peer.config(McpTransport::http, "/mcp");
    // Set in all cases, but only the first peer is started with a token to compare it with; the
    // other two fail by their scripted status.
    config.bearer = "wrong";
    auto out = run(config);
    EXPECT_EQ(out.error.substr(0, c.error_start.size()), c.error_start) << c.name << ": " << out.error;
    if (c.requests) EXPECT_EQ(peer.requests().size(), c.requests) << c.name;
  }
}

TEST(McpStreamableHttp, BadHeadersFailBeforeAnyTraffic) {
  HttpPeer peer("--http", "dual");
  auto config = peer.config(McpTransport::http, "/mcp");
  // A line break within a value would end the header early and start another, so the value is
  // refused while the request is still being prepared. The error names the header but does not
  // repeat its value.
  config.headers = {{"X-K", "a\nb"}};
  auto out = run(config);
  EXPECT_EQ(out.error, "invalid_input: Valoarea headerului „X-K” conține caractere nepermise.");
  EXPECT_TRUE(peer.requests().empty());
}

TEST(McpStreamableHttp, FallsBackToHttpSse) {
  HttpPeer peer("--sse", "legacy");
  auto config = peer.config(McpTransport::http, "/mcp");
  // Spaces around the address must not get in the way of either attempt, the Streamable HTTP one
  // that fails or the HTTP+SSE one that follows.
  config.url = "  " + config.url + " ";
  auto out = run(config, std::pair{"echo", Value{{"text", "v"}}});
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.used, McpTransport::sse);
  EXPECT_EQ(out.call_text, "\"v\"");
}

TEST(McpStreamableHttp, ASilentServerTimesOutNamingHostAndPort) {
  namespace ip = boost::asio::ip;
  boost::asio::io_context io;
  // The system completes TCP connections for a listening socket even when nobody accepts them, so
  // the client connects and sends, and then waits for an answer that never comes. Port 0 lets the
  // system pick a free one.
  ip::tcp::acceptor listener(io, ip::tcp::endpoint(ip::make_address("127.0.0.1"), 0));  // never accepts
  const int port = listener.local_endpoint().port();
  // Declared before the runtime, which keeps a pointer to it, and therefore destroyed after it.
  runtime::ManualClock clock;
  runtime::Runtime rt(runtime::RuntimeOptions{2, 2, &clock});
  std::atomic<bool> done{false};
  // `block_on` holds the test's thread, so another one has to move the clock. At 500 ms a step the
  // 15 s limit takes 30 steps, or some 150 ms of real time.
  std::thread ticker([&] {
    while (!done) {
      clock.advance(std::chrono::milliseconds(500));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  McpResolvedConfig config;
  config.transport = McpTransport::http;
  config.url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  auto conn = rt.block_on(mcp_connect(rt, config, kLimit, {}));
  // The ticker is stopped and joined before the first assertion: a failed ASSERT returns from the
  // test, and destroying a thread that is still joinable would end the whole process.
  done = true;
  ticker.join();
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().code, "timeout");
  EXPECT_EQ(conn.error().message, "Serverul MCP 127.0.0.1:" + std::to_string(port) + " nu a răspuns în 15 s.");
}

}  // namespace
}  // namespace corvane
