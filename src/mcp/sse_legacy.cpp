/*
 * Carries a JSON-RPC session over one long GET for incoming events and a separate POST for each
 * outgoing message. Connecting opens the GET, waits for the event that names the POST address,
 * builds the shared McpSseLink, and only then starts the session and its handshake. From there two
 * tasks run side by side: a reader that turns events into channel items and a writer that posts
 * queued messages one by one. Both reach the session through the link's incoming queue, whose
 * sender is guarded by the link's mutex. When the stream ends the reader closes that queue, which
 * is how the session learns that its transport is gone.
 */
#include "mcp/sse_legacy.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include <optional>
#include <utility>

#include "base/log_text.hpp"
#include "i18n/text.hpp"
#include "base/app_error.hpp"
#include "base/log.hpp"
#include "mcp/errors.hpp"
#include "mcp/http.hpp"
#include "util/text.hpp"

namespace corvane {

namespace {

namespace asio = boost::asio;
namespace urls = boost::urls;

constexpr std::string_view kModule = "mcp";
constexpr int kInternalError = -32603;

namespace sse_texts {
CORVANE_TEXT(kBadAddress, "mcp.sse.bad_address", "Adresa serverului MCP nu este validă.",
             "The MCP server address isn't valid.", "L'indirizzo del server MCP non è valido.",
             "La dirección del servidor MCP no es válida.");
CORVANE_TEXT(kNoStream, "mcp.sse.no_stream",
             "Serverul nu a răspuns cu un flux SSE (nici Streamable HTTP, nici HTTP+SSE).",
             "The server didn't respond with an SSE stream (neither Streamable HTTP nor HTTP+SSE).",
             "Il server non ha risposto con un flusso SSE (né Streamable HTTP, né HTTP+SSE).",
             "El servidor no ha respondido con un flujo SSE (ni Streamable HTTP ni HTTP+SSE).");
CORVANE_TEXT(kClosedEarly, "mcp.sse.closed_early", "Fluxul SSE s-a închis înainte de evenimentul „endpoint”.",
             "The SSE stream closed before the “endpoint” event.",
             "Il flusso SSE si è chiuso prima dell'evento «endpoint».",
             "El flujo SSE se ha cerrado antes del evento «endpoint».");
CORVANE_TEXT(kBadEndpoint, "mcp.sse.bad_endpoint", "Serverul a trimis o adresă „endpoint” invalidă.",
             "The server sent an invalid “endpoint” address.",
             "Il server ha inviato un indirizzo «endpoint» non valido.",
             "El servidor ha enviado una dirección «endpoint» no válida.");
// Also given when the host is the same but the scheme or the port differs.
CORVANE_TEXT(kOtherDomain, "mcp.sse.other_domain", "Serverul a cerut trimiterea mesajelor către alt domeniu; refuzat.",
             "The server asked for messages to be sent to another domain; refused.",
             "Il server ha chiesto di inviare i messaggi a un altro dominio; rifiutato.",
             "El servidor ha pedido enviar los mensajes a otro dominio; rechazado.");
CORVANE_TEXT(kPostFailed, "mcp.sse.post_failed", "Trimiterea către server a eșuat: {}",
             "Sending to the server failed: {}", "Invio al server non riuscito: {}",
             "El envío al servidor ha fallado: {}");
}  // namespace sse_texts

// Expects a lower-case scheme. An unlisted scheme gives an empty string, so two such addresses
// without a port still compare equal.
std::string default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return {};
}

// One event of the stream handed on as a message, when it is one.
void relay(McpSseLink& link, const SseEvent& ev) {
  // An event without a name counts as a message, as the event stream format defines it.
  if (ev.event && *ev.event != "message") return;
  auto v = json::parse(ev.data);
  std::string why;
  if (!v) {
    why = v.error().message;
  } else if (const std::string* version = json::string_member(*v, "jsonrpc"); !v->is_object() || !version ||
                                                                           *version != "2.0") {
    why = "not a JSON-RPC 2.0 object";
  }
  if (!why.empty()) {
    log::warn(kModule, "mcp/sse: mesaj de la server ignorat (JSON-RPC invalid: {})", log::outside_text(why));
    return;
  }
  // The parse above is only a check: the text goes on as it was received. A JSON array is not an
  // object, so a batch is dropped with the warning.
  link.deliver(ChannelItem{ev.data, {}, std::nullopt});
}

// The channel the session talks to. Its two tasks hold the link by shared pointer, so the link
// outlives the channel for as long as either is still ending.
class LegacySseChannel final : public MessageChannel {
 public:
  LegacySseChannel(std::shared_ptr<McpSseLink> link, runtime::Receiver<ChannelItem> rx, HttpResponse stream,
                   SseDecoder decoder)
      : link_(std::move(link)), rx_(std::move(rx)) {
    auto [tx, out] = runtime::unbounded_channel<std::string>();
    out_ = std::move(tx);
    worker_ = link_->rt.spawn(mcp_sse_legacy_receive(link_, std::move(stream), std::move(decoder)));
    writer_ = link_->rt.spawn(write_in_order(link_, std::move(out)));
  }
  ~LegacySseChannel() override { kill(); }

  void send(std::string message) override {
    std::lock_guard lock(link_->mu);
    // After close() the message is dropped without an error. The lock keeps this check and the
    // enqueue together, so close() cannot run between them.
    if (link_->in.receiver_closed() || closed_) return;
    out_.try_send(std::move(message));
  }
  void send_request(std::int64_t id, std::string message, runtime::TimePoint answer_by) override {
    (void)answer_by;
    // Must come before the message is queued: the writer may start the POST at once and report the
    // id through going_out, which has to find it registered.
    link_->requests.expect(id);
    send(std::move(message));
  }
  bool request_done(std::int64_t id) override { return link_->requests.done(id); }

  asio::awaitable<ChannelItem> receive() override { return mcp_channel_next(rx_); }

  // Ends the reader, which drops the stream and so closes the GET.
  void close() override {
    {
      // Can run more than once, since the destructor comes here again through kill(). Both queues
      // close under the lock that send() and deliver() take, so neither can be halfway through an
      // enqueue.
      std::lock_guard lock(link_->mu);
      closed_ = true;
      link_->in.close();
      out_.close();
    }
    // Outside the lock: both tasks take it as they end.
    worker_.abort();
    // Messages still queued and not yet posted are lost here.
    writer_.abort();
  }
  void kill() override { close(); }

 private:
  // The messages go out one POST after the other, in the order they were
  // sent: the server must see `notifications/initialized` before the first
  // request that follows it. A POST answers at once (the answer comes on
  // the stream), so the wait costs one round trip.
  static asio::awaitable<void> write_in_order(std::shared_ptr<McpSseLink> link, runtime::Receiver<std::string> out) {
    while (auto message = co_await out.recv()) co_await mcp_sse_legacy_send(link, std::move(*message));
  }

  std::shared_ptr<McpSseLink> link_;
  runtime::Receiver<ChannelItem> rx_;
  runtime::Sender<std::string> out_;  // guarded by link_->mu
  runtime::JoinHandle<void> worker_;
  runtime::JoinHandle<void> writer_;
  bool closed_ = false;  // guarded by link_->mu
};

// What open_stream hands on to the running session. The decoder must travel with the stream,
// because it may hold the first part of an event whose rest comes in the next chunk.
struct Opened {
  HttpResponse stream;
  SseDecoder decoder;
  std::string endpoint;
  std::vector<SseEvent> pending;
};

// Runs as a task of its own so that open_stream can stop waiting at its deadline. It sends exactly
// one result, so the single slot of the channel is enough.
asio::awaitable<void> send_get(HttpClient client, HttpRequest req,
                               runtime::Sender<HttpResult<HttpResponse>> done) {
  auto r = co_await client.send(std::move(req));
  done.try_send(std::move(r));
}

// The GET up to its `endpoint` event.
asio::awaitable<Result<Opened>> open_stream(runtime::Runtime& rt, const HttpClient& client, const std::string& url,
                                            const urls::url_view& base, const std::vector<HttpHeader>& headers,
                                            runtime::TimePoint deadline, std::string_view address) {
  HttpRequest req = HttpRequest::get(url);
  req.header("Accept", "text/event-stream");
  for (const auto& h : headers) req.header(h.name, h.value);
  auto [tx, rx] = runtime::bounded_channel<HttpResult<HttpResponse>>(1);
  auto sending = rt.spawn(send_get(client, std::move(req), std::move(tx)));
  auto got = co_await rx.recv_until(rt.clock(), deadline);
  // The empty text marks an overrun: mcp_connect_legacy_sse recognises it and writes the message
  // with the address and the limit.
  if (!got.has_item()) co_return app_error_with_message(codes::timeout, "");
  if (!*got.item) co_return mcp_error_classify_c(got.item->error(), address, false);
  Opened o;
  o.stream = std::move(got.item->value());
  const int status = o.stream.status();
  if (status == 401 || status == 403)
    co_return mcp_connect_error_text(std::to_string(status), "", address, status == 401);
  if (status < 200 || status > 299) co_return mcp_connect_error_text(mcp_http_status_text(status), "", address, false);
  // A substring match, so a value with parameters such as "text/event-stream; charset=utf-8"
  // passes.
  if (mcp_content_type_lower(o.stream).find("text/event-stream") == std::string::npos)
    co_return app_error_with_message(codes::provider, i18n::tr(sse_texts::kNoStream));
  for (;;) {
    const auto now = rt.clock().now();
    if (now >= deadline) co_return app_error_with_message(codes::timeout, "");
    // Each wait gets only what is left of the deadline. With 30 seconds in all and 12 used, this
    // chunk may take 18, so a server that keeps sending other events cannot stretch the total.
    auto chunk = co_await o.stream.next_chunk(deadline - now);
    if (!chunk) co_return mcp_error_classify_c(chunk.error(), address, false);
    if (chunk->kind == BodyChunk::Kind::silent) co_return app_error_with_message(codes::timeout, "");
    if (chunk->kind == BodyChunk::Kind::end)
      co_return app_error_with_message(codes::provider, i18n::tr(sse_texts::kClosedEarly));
    auto events = o.decoder.push(chunk->bytes);
    auto at = std::find_if(events.begin(), events.end(), [](const SseEvent& e) { return e.event == "endpoint"; });
    if (at == events.end()) continue;  // everything before the endpoint is dropped
    // The data may be a full address or a relative one. With a base path of /sse,
    // "/messages?session=7" keeps the base's scheme, host and port and replaces the path and
    // query.
    const std::string data(util::trim(at->data));
    auto ref = urls::parse_uri_reference(data);
    urls::url resolved;
    if (!ref || !urls::resolve(base, *ref, resolved))
      co_return app_error_with_message(codes::provider, i18n::tr(sse_texts::kBadEndpoint));
    o.endpoint = std::string(resolved.buffer());
    // Checked after resolving, because a full address in the event replaces the host of the base.
    // The configured headers, and the bearer token if set, go out with each POST to this endpoint.
    if (!url_same_origin(url, o.endpoint))
      co_return app_error_with_message(codes::provider, i18n::tr(sse_texts::kOtherDomain));
    // Events that came in the same chunk after the endpoint are already out of the decoder and
    // would be lost. For a chunk holding endpoint, message, message, the last two are kept.
    o.pending.assign(std::make_move_iterator(at + 1), std::make_move_iterator(events.end()));
    co_return std::move(o);
  }
}

}  // namespace

bool url_same_origin(std::string_view a, std::string_view b) {
  // An address that does not parse is never the same origin, not even as itself. This parser takes
  // no fragment, so an address with a "#" part is refused too.
  auto ua = urls::parse_absolute_uri(a);
  auto ub = urls::parse_absolute_uri(b);
  if (!ua || !ub) return false;
  const std::string sa = util::ascii_lower(ua->scheme());
  const std::string sb = util::ascii_lower(ub->scheme());
  if (sa != sb) return false;
  if (util::ascii_lower(ua->host()) != util::ascii_lower(ub->host())) return false;
  // An empty port, as in "host:", counts as missing. Over https, no port and port 443 both become
  // "443" and match; over http, no port becomes "80" and does not match 443.
  const std::string pa = ua->has_port() && !ua->port().empty() ? std::string(ua->port()) : default_port(sa);
  const std::string pb = ub->has_port() && !ub->port().empty() ? std::string(ub->port()) : default_port(sb);
  return pa == pb;
}

asio::awaitable<void> mcp_sse_legacy_receive(std::shared_ptr<McpSseLink> link, HttpResponse stream,
                                             SseDecoder decoder) {
  for (;;) {
    auto chunk = co_await stream.next_chunk();
    // A read error, the end of the body and a silent chunk all end the reader.
    if (!chunk || chunk->kind != BodyChunk::Kind::data) break;
    for (const auto& ev : decoder.push(chunk->bytes)) relay(*link, ev);
    // Checked once the complete events are relayed, so it limits a single unfinished event.
    // Passing the limit ends the whole connection, not just that event.
    if (decoder.pending_bytes() > kMaxMessageBytes) break;
  }
  std::lock_guard lock(link->mu);
  link->in.close();  // the session sees its transport closed
}

asio::awaitable<void> mcp_sse_legacy_send(std::shared_ptr<McpSseLink> link, std::string message) {
  // Set only for a request, meaning a message with a method and a non-null id. Our answer {"id":
  // 7, "result": ...} has no method, so it leaves this empty. It is read before the message is
  // moved into the POST body.
  std::optional<json::Value> id;
  if (auto v = json::parse(message); v && v->is_object() && json::member(*v, "method")) {
    if (const json::Value* i = json::member(*v, "id"); i && !i->is_null()) id = *i;
  }
  HttpRequest req = HttpRequest::post(link->endpoint);
  req.with_timeout(kMcpSsePostLimit);
  req.bytes(std::move(message), "application/json");
  for (const auto& h : link->headers) req.header(h.name, h.value);
  // From its first byte on the server may have the request and act on it.
  if (id && id->is_number_integer())
    req.on_sending = [link, n = id->get<std::int64_t>()] { link->requests.going_out(n); };
  auto r = co_await link->client.send(std::move(req));
  std::string failure;
  if (!r) {
    failure = error_with_sources_text(mcp_http_failure(r.error()));
  } else if (!r->success()) {
    failure = mcp_http_status_text(r->status());
  } else {
    // Read so that the connection goes back to the pool; the answer itself
    // comes on the stream.
    (void)co_await r->read_prefix(kHttpErrorBodyLimit);
    co_return;
  }
  if (!id) co_return;  // a notification or an answer: nothing waits for it
  // Takes the same path as a server message, so the waiting caller fails now and not at its own
  // deadline. If the POST of request 7 is refused, the session receives an error answer with id 7.
  json::Value answer = {{"jsonrpc", "2.0"},
                        {"id", *id},
                        {"error", {{"code", kInternalError}, {"message", i18n::tr(sse_texts::kPostFailed, failure)}}}};
  link->deliver(ChannelItem{json::dump(answer), {}, std::nullopt});
}

asio::awaitable<Result<McpLegacySse>> mcp_sse_legacy_connect(runtime::Runtime& rt, std::string address,
                                                             std::vector<HttpHeader> headers,
                                                             runtime::TimePoint deadline) {
  // Kept in the coroutine for its whole run: base is a view into this string.
  const std::string url(util::trim(address));
  auto base = urls::parse_absolute_uri(url);
  if (!base || base->host().empty())
    co_return app_error_with_message(codes::invalid_input, i18n::tr(sse_texts::kBadAddress));
  auto client = mcp_http_client_build(rt.clock());
  if (!client) co_return std::move(client).error();
  auto opened = co_await open_stream(rt, *client, url, *base, headers, deadline, address);
  if (!opened) co_return std::move(opened).error();
  // The link holds the runtime by reference, so the runtime must outlive it. The incoming sender
  // is still unset here and has to be put in place before anything is relayed.
  std::shared_ptr<McpSseLink> link(new McpSseLink{rt, *client, opened->endpoint, std::move(headers), {}, {}, {}});
  auto [tx, rx] = runtime::unbounded_channel<ChannelItem>();
  link->in = std::move(tx);
  // Queued before the channel starts its reader, so these events stay ahead of what the stream
  // brings next.
  for (const auto& ev : opened->pending) relay(*link, ev);
  auto session = JsonRpcSession::start(
      rt, std::make_unique<LegacySseChannel>(link, std::move(rx), std::move(opened->stream), std::move(opened->decoder)));
  // A server on this transport is asked initialize directly, without the discovery request.
  auto outcome = co_await mcp_handshake(*session, deadline, McpProbe::initialize_only);
  if (!outcome.result.ok()) {
    session->kill();
    // Past the deadline, any handshake failure is reported as a timeout, whatever error it ended
    // with.
    if (outcome.result.error.kind == McpError::Kind::timeout || rt.clock().now() >= deadline)
      co_return app_error_with_message(codes::timeout, "");
    co_return mcp_error_classify(outcome.result.error, address, false);
  }
  co_return McpLegacySse{std::move(session), std::move(*outcome.result.value)};
}

asio::awaitable<Result<McpConnection>> mcp_connect_legacy_sse(runtime::Runtime& rt, std::chrono::seconds deadline,
                                                              McpResolvedConfig config,
                                                              McpToolsChangedFn on_tools_changed) {
  auto headers = mcp_header_map(config.headers);
  if (!headers) co_return std::move(headers).error();
  if (config.bearer) headers->push_back({"Authorization", "Bearer " + *config.bearer});
  // The limit becomes one point in time here, shared by the GET, the wait for the endpoint and the
  // handshake.
  auto r = co_await mcp_sse_legacy_connect(rt, config.url, std::move(*headers), rt.clock().now() + deadline);
  if (!r) {
    // Only a timeout without text is rewritten; one that already has a message goes on unchanged.
    if (r.error().code == codes::timeout && r.error().message.empty())
      co_return mcp_remote_timeout_error(config.url, deadline);
    co_return std::move(r).error();
  }
  co_return mcp_connection_new(r->session, r->handshake, McpTransport::sse, nullptr, std::move(on_tools_changed));
}

}  // namespace corvane
