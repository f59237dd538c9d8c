// The handshake in each protocol era, tool listing and calls, cancelling,
// and the watch of a changed tool list, against our peer and the SDK's.
#include "mcp/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>

#include "common/wait_until.hpp"
#include "mcp/errors.hpp"
#include "mcp_protocol/mcp_world.hpp"
#include "runtime/runtime.hpp"

namespace corvane {
namespace {

using json::Value;

// What one run saw. An empty `error` means that connecting and listing both worked; after a failed
// connect the two optionals stay unset and `tools` stays empty.
struct Connected {
  std::optional<std::string> protocol;
  std::optional<std::string> server_name;
  std::vector<std::string> tools;
  std::string error;
};

// Connects, lists, closes; checks that nothing of the child is left.
Connected run(const McpResolvedConfig& c) {
  runtime::Runtime rt;
  Connected out;
  auto conn = rt.block_on(mcp_connect(rt, c, std::chrono::seconds(60), {}));
  if (!conn) {
    // A failed connect is reported as "code: message", whereas a failed listing below gives its
    // message alone.
    out.error = conn.error().code + ": " + conn.error().message;
    return out;
  }
  out.protocol = conn->protocol;
  out.server_name = conn->server_name;
  // Kept aside because the close takes the connection over, and the group is checked after it.
  const pid_t group = conn->child_group;
  // The limit is a point in time on the runtime's clock, not a duration, so the 15 s are added to
  // the current time.
  auto tools = rt.block_on(mcp_tools_list(*conn, rt.clock().now() + std::chrono::seconds(15)));
  if (tools.ok()) {
    for (const auto& t : *tools.value) out.tools.push_back(t["name"].get<std::string>());
  } else {
    // No early return here: the session must still be closed and the child checked after a failed
    // listing.
    out.error = tools.error.message;
  }
  rt.block_on(mcp_session_close(std::move(conn).value()));
  EXPECT_TRUE(testing::group_gone(group));
  return out;
}

// Gives tools t0 to t(n-1); with n = 7 the last is t6, and with 0 the array is empty.
Value tools_named(int n) {
  Value tools = Value::array();
  for (int i = 0; i < n; ++i) {
    tools.push_back({{"name", "t" + std::to_string(i)}, {"inputSchema", {{"type", "object"}}}});
  }
  return tools;
}

TEST(McpHandshake, EachEra) {
  struct Case {
    std::string era;
    Value script;
    std::string protocol;
  };
  // The last column is the version both sides settle on. A legacy peer may answer with an older
  // version than the one offered, as with 2024-11-05, and that is accepted. A dual peer, which
  // knows both ways, must end up on the modern one.
  const std::vector<Case> cases = {
      {"modern", Value::object(), "2026-07-28"},
      {"legacy", Value::object(), "2025-11-25"},
      {"legacy", {{"legacy_version", "2024-11-05"}}, "2024-11-05"},
      {"legacy", {{"on_discover", "exit"}}, "2025-11-25"},  // started again, `initialize` alone
      {"dual", Value::object(), "2026-07-28"},
  };
  for (const auto& c : cases) {
    testing::PeerFiles files;
    const Connected got = run(testing::peer_config(files, c.era, c.script));
    EXPECT_EQ(got.error, "") << c.era << " " << json::dump(c.script);
    // An unset optional equals no string, so a connect that failed is caught here as well.
    EXPECT_EQ(got.protocol, c.protocol) << c.era;
    EXPECT_EQ(got.server_name, "peer 1.0");
    EXPECT_EQ(got.tools, std::vector<std::string>{"echo"});
    const auto log = files.received();
    ASSERT_FALSE(log.empty());
    // Every request of the modern era carries the three `_meta` keys.
    for (const auto& m : log) {
      // Messages without an id are notifications, and the check of the three keys is for requests.
      if (c.protocol != "2026-07-28" || !m.contains("id")) continue;
      const Value& meta = m["params"]["_meta"];
      EXPECT_EQ(meta["io.modelcontextprotocol/protocolVersion"], "2026-07-28");
      // The outer parentheses keep the preprocessor from taking the commas inside the braces as
      // separators of macro arguments.
      EXPECT_EQ(meta["io.modelcontextprotocol/clientInfo"], (Value{{"name", "Corvane"}, {"version", "1.0.0"}}));
      EXPECT_EQ(meta["io.modelcontextprotocol/clientCapabilities"], Value::object());
    }
  }
}

TEST(McpHandshake, LegacyHandshakeMessages) {
  testing::PeerFiles files;
  ASSERT_EQ(run(testing::peer_config(files, "legacy")).error, "");
  const auto log = files.received();
  // Asserted before the indexing below: the discovery, `initialize`, its notification and the
  // listing make four messages.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0]["method"], "server/discover");
  EXPECT_EQ(log[1]["method"], "initialize");
  EXPECT_EQ(log[1]["params"], (Value{{"protocolVersion", "2025-11-25"},
                                     {"capabilities", Value::object()},
                                     {"clientInfo", {{"name", "Corvane"}, {"version", "1.0.0"}}}}));
  EXPECT_EQ(log[2]["method"], "notifications/initialized");
  EXPECT_EQ(log[3]["method"], "tools/list");
  // After the older handshake the requests must not carry the modern era's `_meta`.
  EXPECT_FALSE(log[3]["params"].contains("_meta"));
}

// The peer offers just a version the client does not know, and the refusal must name it. The other
// two peers have a blank version, one of spaces and one empty, and the server's name must then
// stand alone, with no space after it.
TEST(McpHandshake, RefusedAndNamed) {
  testing::PeerFiles refused;
  EXPECT_EQ(run(testing::peer_config(refused, "modern", {{"supported", {"2099-01-01"}}})).error,
            "provider: Procesul „/usr/bin/python3” nu vorbește MCP: unsupported protocol versions: 2099-01-01.");
  testing::PeerFiles blank;
  EXPECT_EQ(run(testing::peer_config(blank, "legacy", {{"name", "solo"}, {"version", "  "}})).server_name, "solo");
  testing::PeerFiles blank_modern;
  EXPECT_EQ(run(testing::peer_config(blank_modern, "modern", {{"name", "solo"}, {"version", ""}})).server_name, "solo");
}

// -32020 and -32021 come from a server of the current era only: the older
// handshake is not tried after them.
TEST(McpHandshake, ACurrentEraRefusalOfTheProbeIsTheAnswer) {
  const struct {
    int code;
    std::string message;
  } cases[] = {{-32021, "Missing required client capability: sampling"}, {-32020, "Header mismatch"}};
  for (const auto& c : cases) {
    testing::PeerFiles files;
    // The peer is dual and could take the older handshake, so a client that wrongly fell back
    // would connect and leave `error` empty.
    const Connected got =
        run(testing::peer_config(files, "dual", {{"discover_error", {{"code", c.code}, {"message", c.message}}}}));
    EXPECT_EQ(got.error, "provider: Procesul „/usr/bin/python3” nu vorbește MCP: JSON-RPC error " +
                             std::to_string(c.code) + ": " + c.message + ".")
        << c.code;
    std::vector<std::string> methods;
    for (const auto& m : files.received()) methods.push_back(m.value("method", ""));
    // The whole list is compared, so an `initialize` sent after the refusal would fail the test.
    EXPECT_EQ(methods, std::vector<std::string>{"server/discover"}) << c.code;
  }
}

// The last argument of `mcp_connect` tells which era the server had before. It changes the order
// of the attempts and not the set of them: with `legacy`, `initialize` goes first, and discovery
// follows if that is refused.
TEST(McpHandshake, AnOlderServerKnownBeforeIsAskedToInitializeAtOnce) {
  runtime::Runtime rt;
  testing::PeerFiles legacy;
  auto conn = rt.block_on(
      mcp_connect(rt, testing::peer_config(legacy, "legacy"), std::chrono::seconds(60), {}, McpEra::legacy));
  ASSERT_TRUE(conn) << conn.error().message;
  EXPECT_EQ(conn->protocol, "2025-11-25");
  rt.block_on(mcp_session_close(std::move(conn).value()));
  ASSERT_FALSE(legacy.received().empty());
  EXPECT_EQ(legacy.received()[0]["method"], "initialize");
  // Become a server of the current era meanwhile: refused, then probed.
  testing::PeerFiles modern;
  auto again = rt.block_on(
      mcp_connect(rt, testing::peer_config(modern, "modern"), std::chrono::seconds(60), {}, McpEra::legacy));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->protocol, "2026-07-28");
  rt.block_on(mcp_session_close(std::move(again).value()));
  std::vector<std::string> methods;
  for (const auto& m : modern.received()) methods.push_back(m.value("method", ""));
  // Further messages may follow the two that are compared, so the size is checked from below.
  ASSERT_GE(methods.size(), 2u);
  EXPECT_EQ(methods[0], "initialize");
  EXPECT_EQ(methods[1], "server/discover");
}

TEST(McpHandshake, SdkPeerAfterItsRefusalOfDiscovery) {
  // This peer keeps no log, so the result alone shows that the client went on to the older
  // handshake.
  const Connected got = run(testing::sdk_peer_config());
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.protocol, "2025-11-25");
  EXPECT_EQ(got.server_name, "sdk-peer 1.0");
  EXPECT_EQ(got.tools, std::vector<std::string>{"echo"});
}

TEST(McpTools, ThreePagesInBothEras) {
  for (const std::string era : {"modern", "legacy"}) {
    testing::PeerFiles files;
    // Seven tools in pages of three make 3 + 3 + 1, so three requests, and the names must come out
    // in order with none lost or repeated where pages meet.
    const Connected got = run(testing::peer_config(files, era, {{"tools", tools_named(7)}, {"page_size", 3}}));
    EXPECT_EQ(got.tools, (std::vector<std::string>{"t0", "t1", "t2", "t3", "t4", "t5", "t6"})) << era;
    int pages = 0;
    // The comparison counts as 1 or 0, so this adds up the listing requests.
    for (const auto& m : files.received()) pages += m.value("method", "") == "tools/list";
    EXPECT_EQ(pages, 3) << era;
  }
}

// A connection that stays open for the length of a test. Members are destroyed in reverse order,
// so the connection goes first, while the peer's files and the runtime that serves it still exist.
// Keep `conn` last and `rt` first.
struct Live {
  runtime::Runtime rt;
  testing::PeerFiles files;
  // Shared: an announcement may come while the connection is dropped.
  std::shared_ptr<std::atomic<int>> changes = std::make_shared<std::atomic<int>>(0);
  McpConnection conn;
  Live(const std::string& era, const Value& script) {
    // The callback holds its own share of the counter and not `this`, so a late announcement still
    // finds the counter alive.
    auto c = rt.block_on(mcp_connect(rt, testing::peer_config(files, era, script), std::chrono::seconds(60),
                                     [n = changes] { n->fetch_add(1); }));
    // A constructor cannot use the ASSERT macros, which return from the function. After a failed
    // connect the test goes on with an empty connection.
    EXPECT_TRUE(c) << (c ? "" : c.error().message);
    if (c) conn = std::move(c).value();
  }
  // Turns the given duration into the absolute deadline that `mcp_tools_call` expects.
  RpcResult<Value> call(const std::string& name, const Value& args, std::chrono::seconds limit) {
    return rt.block_on(mcp_tools_call(conn, name, args, rt.clock().now() + limit));
  }
};

TEST(McpTools, CallsAndTheirErrors) {
  // `echo` has no steps and uses the peer's own behaviour; `broken` answers its call with the
  // given JSON-RPC error.
  const Value script = {{"tools", {{{"name", "echo"}}, {{"name", "broken"}}}},
                        {"steps", {{"broken", {{{"error", {{"code", -32603}, {"message", "disk full"}}}}}}}}};
  Live live("modern", script);
  auto ok = live.call("echo", {{"text", "salut"}}, std::chrono::seconds(30));
  ASSERT_TRUE(ok.ok()) << ok.error.message;
  EXPECT_EQ((*ok.value)["content"][0]["text"], "salut");
  auto bad = live.call("broken", Value::object(), std::chrono::seconds(30));
  ASSERT_FALSE(bad.ok());
  // An error sent by the server keeps its kind and its number, here -32603, so callers can tell it
  // from a failure of the transport.
  EXPECT_EQ(bad.error.kind, McpError::Kind::rpc);
  EXPECT_EQ(bad.error.code, -32603);
  // No address is passed, and the text fits no special rule, so the general sentence is expected,
  // with the code and message behind it.
  const AppError e = mcp_request_error_classify(bad.error, "", false);
  EXPECT_EQ(e.code, "provider");
  EXPECT_EQ(e.message, "Conectarea la serverul MCP a eșuat: JSON-RPC error -32603: disk full");
  auto unknown = live.call("nope", Value::object(), std::chrono::seconds(30));
  // The call names a tool the peer does not have, which it answers with -32602, the JSON-RPC code
  // for invalid parameters.
  EXPECT_EQ(unknown.error.code, -32602);
}

TEST(McpTools, AServerThatQuitsOrSendsTooMuch) {
  // `quit` makes the peer exit during the call. `big` answers with 9 << 20 = 9,437,184 letters,
  // more than the 8 MiB (8,388,608 bytes) allowed for a message.
  const Value script = {
      {"tools", {{{"name", "quit"}}, {{"name", "big"}}}},
      {"steps",
       {{"quit", {{{"exit", 3}}}},
        {"big", {{{"result", {{"content", {{{"type", "text"}, {"text", std::string(9 << 20, 'x')}}}}}}}}}}}};
  Live quits("legacy", script);
  auto r = quits.call("quit", Value::object(), std::chrono::seconds(30));
  EXPECT_EQ(r.error.message, "transport closed");
  EXPECT_TRUE(mcp_session_closed(quits.conn));
  Live big("legacy", script);
  // Checked before the call too, so that the closed state seen afterwards must come from the
  // oversized answer.
  EXPECT_FALSE(mcp_session_closed(big.conn));
  r = big.call("big", Value::object(), std::chrono::seconds(30));
  EXPECT_EQ(r.error.message, "a message larger than 8 MiB");
  EXPECT_TRUE(mcp_session_closed(big.conn));
  const pid_t group = big.conn.child_group;
  // Assigning an empty connection drops the old one without `mcp_session_close`; the child must
  // end all the same.
  big.conn = McpConnection();
  EXPECT_TRUE(testing::group_gone(group));
}

TEST(McpTools, ServerRequestsAreAnswered) {
  Live live("legacy", {{"requests", {"ping", "roots/list"}}});
  // Three messages of the handshake (discovery, `initialize` and its notification) and two answers
  // to the peer's own requests make five.
  ASSERT_TRUE(live.files.wait_received(5));
  std::map<std::string, Value> answers;
  for (const auto& m : live.files.received()) {
    // The peer's requests have string ids, while the client's own use integers, so this keeps just
    // the answers.
    if (m.contains("id") && m["id"].is_string()) answers[m["id"].get<std::string>()] = m;
  }
  // `ping` gets an empty result. `roots/list` is not offered by this client and gets -32601,
  // method not found, rather than silence.
  EXPECT_EQ(answers["s0"], (Value{{"jsonrpc", "2.0"}, {"id", "s0"}, {"result", Value::object()}}));
  EXPECT_EQ(answers["s1"]["error"]["code"], -32601);
}

TEST(McpTools, ACallGivenUpIsCancelled) {
  runtime::ManualClock clock;
  runtime::Runtime rt(runtime::RuntimeOptions{2, 2, &clock});
  testing::PeerFiles files;
  // The peer would pause for 600,000 ms, ten minutes of real time, so no answer can come before
  // the deadline.
  const Value script = {{"steps", {{"echo", {{{"pause_ms", 600000}}}}}}};
  auto c = rt.block_on(mcp_connect(rt, testing::peer_config(files, "legacy", script), std::chrono::seconds(60), {}));
  ASSERT_TRUE(c) << c.error().message;
  McpConnection conn = std::move(c).value();
  auto call = rt.spawn(mcp_tools_call(conn, "echo", {{"text", "x"}}, clock.now() + std::chrono::seconds(5)));
  // The call's timer must be pending before the clock moves; the advance then lands exactly on its
  // deadline of 5 s.
  ASSERT_TRUE(clock.wait_pending(1));
  clock.advance(std::chrono::seconds(5));
  auto r = call.wait();
  EXPECT_EQ(r.error.kind, McpError::Kind::timeout);
  // The peer hears of it, naming the call's id.
  std::optional<Value> cancelled;
  // Starts at a value the loop replaces with the id of the logged call, so a missing call would
  // show up in the comparison.
  std::int64_t call_id = -1;
  // The call may return before the peer has logged the cancellation, so the log is read again
  // until it turns up.
  ASSERT_TRUE(testing::wait_until([&] {
    for (const auto& m : files.received()) {
      if (m.value("method", "") == "tools/call") call_id = m["id"].get<std::int64_t>();
      if (m.value("method", "") == "notifications/cancelled") cancelled = m;
    }
    return cancelled.has_value();
  }));
  EXPECT_EQ((*cancelled)["params"]["requestId"], call_id);
  const pid_t group = conn.child_group;
  conn = McpConnection();
  EXPECT_TRUE(testing::group_gone(group));
}

TEST(McpWatch, AnnouncementsInBothEras) {
  for (const std::string era : {"modern", "legacy"}) {
    Live live(era, {{"list_changed_after_ms", 10}});
    // The result is not looked at, because the count below fails by itself if nothing arrived.
    testing::wait_until([&] { return live.changes->load() > 0; });
    EXPECT_EQ(live.changes->load(), 1) << era;
    bool listened = false;
    for (const auto& m : live.files.received()) listened = listened || m.value("method", "") == "subscriptions/listen";
    // In the modern era the client has to ask for announcements with `subscriptions/listen`; a
    // legacy server sends them unasked, and that request must not be made.
    EXPECT_EQ(listened, era == "modern");
    const pid_t group = live.conn.child_group;
    live.rt.block_on(mcp_session_close(std::move(live.conn)));
    EXPECT_TRUE(testing::group_gone(group)) << era;
  }
}

TEST(McpVersions, ModernComparison) {
  // The results agree with a plain text comparison against "2026-07-28": the longer
  // "2026-07-28-rc" sorts after it and is modern, while the shorter "2026-07-2" sorts before it
  // and is not.
  EXPECT_TRUE(mcp_version_is_modern("2026-07-28"));
  EXPECT_TRUE(mcp_version_is_modern("2026-07-28-rc"));
  EXPECT_TRUE(mcp_version_is_modern("2027-01-01"));
  EXPECT_FALSE(mcp_version_is_modern("2025-06-18"));
  EXPECT_FALSE(mcp_version_is_modern("2026-07-2"));
}

}  // namespace
}  // namespace corvane
