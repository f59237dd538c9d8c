/*
 * Opens and drives a client session with an MCP server: it settles the protocol version, wraps the
 * session in an McpConnection and sends tool requests over it. mcp_connect hands the configuration
 * to the opener of its transport; mcp_handshake then decides between discovery and the older
 * initialize exchange, and mcp_connection_new turns the outcome into a connection. The modern flag
 * chosen in the handshake governs what follows, since mcp_request adds the _meta block only when
 * it is set. A connection owns its session and its tool list subscription, and drop() ends both,
 * the subscription first.
 */
#include "mcp/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "i18n/text.hpp"
#include "base/app_error.hpp"
#include "mcp/http.hpp"
#include "mcp/sse_legacy.hpp"
#include "mcp/stdio.hpp"
#include "util/text.hpp"

namespace corvane {

namespace {

namespace asio = boost::asio;

// The versions accepted in an initialize answer, matched exactly.
constexpr std::array<std::string_view, 4> kLegacyVersions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
// These three error codes from server/discover end the handshake; other JSON-RPC errors can still
// lead to initialize.
constexpr int kUnsupportedProtocolVersion = -32022;
constexpr int kMissingClientCapability = -32021;
constexpr int kHeaderMismatch = -32020;
// A server that keeps handing out cursors is cut off here.
constexpr int kMaxToolPages = 10000;

json::Value client_info() { return {{"name", "Corvane"}, {"version", "1.0.0"}}; }

// The modern path never sends initialize, so the version, client name and capabilities travel with
// each request instead.
json::Value modern_meta() {
  return {{"io.modelcontextprotocol/protocolVersion", std::string(kMcpModernVersion)},
          {"io.modelcontextprotocol/clientInfo", client_info()},
          {"io.modelcontextprotocol/clientCapabilities", json::Value::object()}};
}

// Params that aren't an object, null included, become an empty one; a _meta the caller put in is
// overwritten.
json::Value with_meta(json::Value params) {
  if (!params.is_object()) params = json::Value::object();
  params["_meta"] = modern_meta();
  return params;
}

McpError protocol_error(std::string message) {
  McpError e;
  e.kind = McpError::Kind::protocol;
  e.message = std::move(message);
  return e;
}

// "name version", the name alone when the version is blank; none without a name.
std::optional<std::string> server_name_of(const json::Value* info) {
  if (!info || !info->is_object()) return std::nullopt;
  const std::string* name = json::string_member(*info, "name");
  if (!name) return std::nullopt;
  const std::string* version = json::string_member(*info, "version");
  if (version && !util::trim(*version).empty()) return *name + " " + *version;
  return *name;
}

// Missing or malformed capabilities become an empty object, so later lookups simply find no
// member.
json::Value capabilities_of(const json::Value& result) {
  const json::Value* caps = json::member(result, "capabilities");
  return caps && caps->is_object() ? *caps : json::Value::object();
}

// Entries that aren't strings are skipped, and a missing list reads as empty. A discovery answer
// without supportedVersions therefore leads to the older handshake.
std::vector<std::string> string_list(const json::Value* v) {
  std::vector<std::string> out;
  if (v && v->is_array()) {
    for (const auto& s : *v) {
      if (s.is_string()) out.push_back(s.get<std::string>());
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& s : list) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out.empty() ? "none" : out;
}

bool lists(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// The older handshake. A failure is only returned: closing the session is left to the caller.
asio::awaitable<RpcResult<McpHandshake>> initialize(JsonRpcSession& session, runtime::TimePoint deadline) {
  json::Value params = {{"protocolVersion", std::string(kMcpLegacyOffered)},
                        {"capabilities", json::Value::object()},
                        {"clientInfo", client_info()}};
  auto r = co_await session.request("initialize", std::move(params), deadline);
  if (!r.ok()) co_return RpcResult<McpHandshake>{std::nullopt, std::move(r.error)};
  const std::string* version = json::string_member(*r.value, "protocolVersion");
  if (!version)
    co_return RpcResult<McpHandshake>{std::nullopt, protocol_error("initialize answer without protocolVersion")};
  // The server may answer with another version than the one offered: "2024-11-05" is accepted,
  // while "2026-07-28" is an error here because that era is reached through discovery only.
  if (std::find(kLegacyVersions.begin(), kLegacyVersions.end(), *version) == kLegacyVersions.end()) {
    co_return RpcResult<McpHandshake>{std::nullopt, protocol_error("unsupported protocol version: " + *version)};
  }
  McpHandshake h;
  h.protocol = *version;
  h.server_name = server_name_of(json::member(*r.value, "serverInfo"));
  h.capabilities = capabilities_of(*r.value);
  // Sent only once the version is accepted, and not waited for. A refusal that arrives later ends
  // the session, which the service's refusal_watch picks up.
  session.notify("notifications/initialized", json::Value());
  co_return RpcResult<McpHandshake>{std::move(h), {}};
}

}  // namespace

// Dates written year first sort as text, so comparing the first ten characters is enough. With
// 2026-07-28 as the modern version, "2025-11-25" sorts below it and is older, "2026-07-28-x" is
// modern, and a shortened "2026-07" or an empty string is not.
bool mcp_version_is_modern(std::string_view version) {
  const std::string_view head = version.substr(0, std::min<std::size_t>(10, version.size()));
  const int c = head.compare(kMcpModernVersion);
  return c > 0 || (c == 0 && version.size() >= kMcpModernVersion.size());
}

// Paths that settle the matter return early; whatever falls through reaches the initialize call at
// the end. The deadline covers all attempts together.
asio::awaitable<McpHandshakeOutcome> mcp_handshake(JsonRpcSession& session, runtime::TimePoint deadline,
                                                   McpProbe probe, McpEra known) {
  McpHandshakeOutcome out;
  if (known == McpEra::legacy && probe != McpProbe::initialize_only) {
    // Answered `initialize` before with this configuration: asked again at
    // once; probed afresh only when it refuses that now.
    out.result = co_await initialize(session, deadline);
    // Only an error answered by the server itself leads on to a fresh probe. A timeout or a broken
    // transport is final, as another request would meet the same trouble.
    if (out.result.ok() || out.result.error.kind != McpError::Kind::rpc) co_return out;
    // The discovery branch below sets only the value, so the earlier refusal must not stay beside
    // it.
    out.result = {};
  }
  if (probe == McpProbe::discover_first || probe == McpProbe::discover_over_http) {
    const bool http = probe == McpProbe::discover_over_http;
    // Off HTTP, an older server may leave an unknown method unanswered, so the probe gets a
    // shorter wait that keeps time for initialize. Over HTTP the probe may use the whole deadline.
    const auto wait = http ? deadline : std::min(deadline, session.clock().now() + kMcpHandshakeWait);
    auto r = co_await session.request("server/discover", with_meta(json::Value::object()), wait);
    const bool rpc = r.error.kind == McpError::Kind::rpc;
    if (r.ok()) {
      const auto versions = string_list(json::member(*r.value, "supportedVersions"));
      if (lists(versions, kMcpModernVersion)) {
        McpHandshake h;
        h.modern = true;
        h.protocol = std::string(kMcpModernVersion);
        if (const json::Value* meta = json::member(*r.value, "_meta")) {
          h.server_name = server_name_of(json::member(*meta, "io.modelcontextprotocol/serverInfo"));
        }
        h.capabilities = capabilities_of(*r.value);
        out.result.value = std::move(h);
        co_return out;
      }
      // A discovery that offers only older versions: the older handshake.
    } else if (rpc && r.error.code == kUnsupportedProtocolVersion) {
      const auto supported = string_list(json::member(r.error.data, "supported"));
      out.result.error = protocol_error("unsupported protocol versions: " + joined(supported));
      co_return out;
    } else if (rpc && (r.error.code == kMissingClientCapability || r.error.code == kHeaderMismatch)) {
      // A server of the current era that refuses this request: the older
      // handshake would not be what it speaks either.
      out.result.error = std::move(r.error);
      co_return out;
    } else if (http) {
      // A 404 suggests an endpoint that doesn't know this request, so initialize is tried; so does
      // a JSON-RPC error with no HTTP status recorded. A 401, a 500 or a timeout is returned as it
      // is, keeping the status for the caller's error message.
      const int status = r.error.http_status;
      const bool older = status == 400 || status == 404 || status == 405 || (rpc && status == 0);
      if (!older) {
        out.result.error = std::move(r.error);
        co_return out;
      }
    } else if (r.error.kind == McpError::Kind::transport || r.error.kind == McpError::Kind::protocol) {
      // Lets the caller tell a channel that closed during the probe from other failures. It must
      // be read before the error is moved out.
      out.closed_on_probe = r.error.kind == McpError::Kind::transport && r.error.message == kMcpTransportClosed;
      out.result.error = std::move(r.error);
      co_return out;
    } else if (r.error.kind == McpError::Kind::timeout && session.clock().now() >= deadline) {
      // The overall deadline has passed, so nothing is left for initialize. A timeout before that
      // means only the shorter probe wait ran out, and the older handshake follows, as it does
      // after an ordinary error such as an unknown method.
      out.result.error = std::move(r.error);
      co_return out;
    }
  }
  out.result = co_await initialize(session, deadline);
  co_return out;
}

// The connection held so far is ended before the new one is taken over; without the self check,
// drop() would kill the very session being assigned. Fields are moved one by one, so a field added
// to the type needs a line here too.
McpConnection& McpConnection::operator=(McpConnection&& o) noexcept {
  if (this != &o) {
    drop();
    protocol = std::move(o.protocol);
    server_name = std::move(o.server_name);
    transport_used = o.transport_used;
    address = std::move(o.address);
    session = std::move(o.session);
    stderr_buffer = std::move(o.stderr_buffer);
    child_group = o.child_group;
    modern = o.modern;
    capabilities = std::move(o.capabilities);
    watch = std::move(o.watch);
  }
  return *this;
}

McpConnection::~McpConnection() { drop(); }

// The subscription goes first because its cancellation still needs a working session. kill() is
// explicit since other holders of the shared pointer could otherwise keep the session open. A
// second call finds both empty.
void McpConnection::drop() {
  watch.reset();  // the abort sends the subscription's cancellation
  if (session) session->kill();
  session.reset();
}

McpConnection mcp_connection_new(std::shared_ptr<JsonRpcSession> session, const McpHandshake& handshake,
                                 McpTransport transport_used, std::shared_ptr<platform::ProcessOutput> stderr_buffer,
                                 McpToolsChangedFn on_tools_changed) {
  McpConnection c;
  c.protocol = handshake.protocol;
  c.server_name = handshake.server_name;
  c.transport_used = transport_used;
  c.stderr_buffer = std::move(stderr_buffer);
  c.modern = handshake.modern;
  c.capabilities = handshake.capabilities;
  // The handler captures the callback alone, not the connection, so the connection can be moved
  // freely afterwards.
  session->on_notification([on_tools_changed](const std::string& method, const json::Value&) {
    if (method == "notifications/tools/list_changed" && on_tools_changed) on_tools_changed();
  });
  const json::Value* tools = json::member(handshake.capabilities, "tools");
  const json::Value* changes = tools ? json::member(*tools, "listChanged") : nullptr;
  // Only a modern server that declares {"tools": {"listChanged": true}} gets a subscription. For
  // the others the handler above is all there is.
  if (mcp_version_is_modern(handshake.protocol) && changes && changes->is_boolean() && changes->get<bool>()) {
    c.watch.emplace(session->rt().spawn(mcp_tool_list_watch(session)));
  }
  // Moved last, because the handler and the watch above still use the pointer.
  c.session = std::move(session);
  return c;
}

asio::awaitable<void> mcp_tool_list_watch(std::shared_ptr<JsonRpcSession> session) {
  // Runs until the server ends the subscription or the connection drops it;
  // announcements arrive as notifications meanwhile.
  const auto forever = session->clock().now() + std::chrono::hours(24 * 365 * 10);
  // The answer is ignored: changes arrive through the notification handler, and this request just
  // keeps the subscription open.
  json::Value params = {{"notifications", {{"toolsListChanged", true}}}};
  (void)co_await session->request("subscriptions/listen", with_meta(std::move(params)), forever);
}

asio::awaitable<RpcResult<json::Value>> mcp_request(McpConnection& conn, std::string method, json::Value params,
                                                    runtime::TimePoint deadline) {
  if (!conn.session)
    co_return RpcResult<json::Value>{std::nullopt, mcp_transport_error(std::string(kMcpTransportClosed))};
  // Done here so that callers needn't know which era the session speaks.
  if (conn.modern) params = with_meta(std::move(params));
  co_return co_await conn.session->request(std::move(method), std::move(params), deadline);
}

// Follows nextCursor until a page comes without one. With cursors "a" and "b" that makes three
// requests: no cursor, "a", "b". The deadline covers all pages together, and a failing page
// discards those already read. The connection is held by reference and must outlive the call.
asio::awaitable<RpcResult<std::vector<json::Value>>> mcp_tools_list(McpConnection& conn, runtime::TimePoint deadline) {
  std::vector<json::Value> tools;
  std::optional<std::string> cursor;
  for (int page = 0; page < kMaxToolPages; ++page) {
    json::Value params = json::Value::object();
    if (cursor) params["cursor"] = *cursor;
    auto r = co_await mcp_request(conn, "tools/list", std::move(params), deadline);
    if (!r.ok()) co_return RpcResult<std::vector<json::Value>>{std::nullopt, std::move(r.error)};
    // A page without a tools array adds nothing, but its cursor is still followed.
    if (const json::Value* list = json::member(*r.value, "tools"); list && list->is_array()) {
      for (const auto& t : *list) tools.push_back(t);
    }
    const std::string* next = json::string_member(*r.value, "nextCursor");
    if (!next) co_return RpcResult<std::vector<json::Value>>{std::move(tools), {}};
    cursor = *next;
  }
  // Reached after kMaxToolPages pages that each named a next one; the tools gathered so far are
  // dropped rather than returned as a partial list.
  co_return RpcResult<std::vector<json::Value>>{std::nullopt, protocol_error("the tool list never ends")};
}

asio::awaitable<RpcResult<json::Value>> mcp_tools_call(McpConnection& conn, std::string name, json::Value arguments,
                                                       runtime::TimePoint deadline) {
  // Arguments that aren't an object, null included, are sent as an empty object.
  json::Value params = {{"name", name}, {"arguments", arguments.is_object() ? arguments : json::Value::object()}};
  co_return co_await mcp_request(conn, "tools/call", std::move(params), deadline);
}

asio::awaitable<Result<McpConnection>> mcp_connect(runtime::Runtime& rt, McpResolvedConfig config,
                                                   std::chrono::seconds deadline, McpToolsChangedFn on_tools_changed,
                                                   McpEra known) {
  const McpTransport transport = config.transport;
  // Copied out now, because config is moved into the opener below. For a local server the address
  // is its command.
  std::string address(util::trim(transport == McpTransport::stdio ? config.command : config.url));
  // A placeholder that whichever branch runs replaces.
  Result<McpConnection> conn = app_error_new(codes::internal, "no transport");
  if (transport == McpTransport::stdio) {
    conn = co_await mcp_connect_stdio(rt, deadline, std::move(config), std::move(on_tools_changed), known);
  } else if (transport == McpTransport::sse) {
    conn = co_await mcp_connect_legacy_sse(rt, deadline, std::move(config), std::move(on_tools_changed));
  } else {
    conn = co_await mcp_connect_http(rt, deadline, std::move(config), std::move(on_tools_changed), known);
  }
  // Set only on success; the service later passes it along when it classifies errors of this
  // session.
  if (conn) conn->address = std::move(address);
  co_return conn;
}

}  // namespace corvane
