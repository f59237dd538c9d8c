#include "mcp/http.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "i18n/text.hpp"
#include "base/log.hpp"
#include "mcp/errors.hpp"
#include "models/mcp/schema.hpp"
#include "mcp/sse_legacy.hpp"
#include "providers/sse.hpp"
#include "util/base64.hpp"
#include "util/net_error_text.hpp"
#include "util/http_token.hpp"
#include "util/text.hpp"
#include "util/text_cut.hpp"

namespace corvane {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kModule = "mcp";
constexpr std::string_view kMetaVersion = "io.modelcontextprotocol/protocolVersion";
// The older era sends its version header from this revision on.
constexpr std::string_view kVersionHeaderFrom = "2025-06-18";
constexpr auto kDeleteLimit = std::chrono::seconds(3);
// A dropped notification stream is opened again after the server's `retry`
// time, this long when it gave none, and given up after this many tries in
// a row that brought nothing new.
constexpr auto kResumeWait = std::chrono::milliseconds(1000);
constexpr auto kResumeWaitLeast = std::chrono::milliseconds(50);
constexpr int kResumeTries = 5;
// A request held for the session's start that has less than this left of
// its caller's time when the hold ends could not be answered in time: it is
// dropped, not sent (a tool would run for a caller already told it failed).
constexpr auto kHeldLeastLeft = std::chrono::milliseconds(500);
// How long the body of a refused `notifications/initialized` may pause
// before the refusal is taken with the words that came.
constexpr auto kRefusalBodyWait = std::chrono::seconds(2);

namespace http_texts {
CORVANE_TEXT(kTimeout, "mcp.http.timeout", "Serverul MCP {} nu a răspuns în {} s.",
             "The MCP server {} didn't respond within {} s.", "Il server MCP {} non ha risposto entro {} s.",
             "El servidor MCP {} no ha respondido en {} s.");
CORVANE_TEXT(kNoAnswerInTime, "mcp.http.no_answer_in_time", "niciun răspuns în timpul conectării",
             "no answer came within the connect's time", "nessuna risposta entro il tempo della connessione",
             "ninguna respuesta dentro del tiempo de conexión");
CORVANE_TEXT(kHeaderName, "mcp.http.header_name", "Numele headerului „{}” nu este valid.",
             "The header name “{}” isn't valid.", "Il nome dell'header «{}» non è valido.",
             "El nombre del header «{}» no es válido.");
CORVANE_TEXT(kHeaderValue, "mcp.http.header_value", "Valoarea headerului „{}” conține caractere nepermise.",
             "The value of the header “{}” contains characters that aren't allowed.",
             "Il valore dell'header «{}» contiene caratteri non consentiti.",
             "El valor del header «{}» contiene caracteres no permitidos.");
}  // namespace http_texts

bool control_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && u != '\t') || u == 0x7F;
}

// What one outgoing message is, read once when it is sent.
struct Outgoing {
  std::string text;
  std::string method;  // empty for an answer
  std::optional<std::int64_t> id;
  json::Value params;
  bool modern = false;  // carries the 2026-07-28 `_meta`
  // A request's caller waits for its answer until then.
  std::optional<runtime::TimePoint> answer_by;
};

Outgoing outgoing_of(std::string text) {
  Outgoing o;
  auto v = json::parse(text);
  o.text = std::move(text);
  if (!v || !v->is_object()) return o;
  if (const std::string* m = json::string_member(*v, "method")) o.method = *m;
  if (const json::Value* id = json::member(*v, "id"); id && id->is_number_integer()) o.id = id->get<std::int64_t>();
  if (const json::Value* p = json::member(*v, "params")) o.params = *p;
  const json::Value* meta = json::member(o.params, "_meta");
  o.modern = meta && json::member(*meta, kMetaVersion);
  return o;
}

// The state a channel shares with its request tasks.
struct HttpLink {
  HttpLink(runtime::Runtime& r, HttpClient c, std::string u, std::vector<HttpHeader> h, runtime::TimePoint limit)
      : rt(r), client(std::move(c)), url(std::move(u)), headers(std::move(h)), hold_limit(limit) {}
  runtime::Runtime& rt;
  HttpClient client;
  std::string url;
  std::vector<HttpHeader> headers;
  // The hold for `notifications/initialized` ends by then at the latest.
  runtime::TimePoint hold_limit;

  std::mutex mu;
  runtime::Sender<ChannelItem> in;                     // guarded by mu
  std::optional<std::string> session_id;               // guarded by mu
  std::optional<std::string> version_header;           // guarded by mu
  std::map<std::int64_t, std::string> learning;        // id -> method whose answer we read; mu
  // tool -> (argument, header suffix) of its `x-mcp-header` properties; mu
  std::map<std::string, std::vector<std::pair<std::string, std::string>>, std::less<>> param_headers;
  struct Inflight {
    runtime::JoinHandle<void> task;
    bool modern = false;
  };
  std::map<std::int64_t, Inflight> inflight;  // guarded by mu
  std::vector<runtime::JoinHandle<void>> others;  // notifications, the GET; mu
  // The POST of `notifications/initialized` until its status line; mu
  std::optional<runtime::JoinHandle<void>> initialized_post;
  bool closed = false;                        // guarded by mu
  bool lost = false;                          // the server forgot our session; mu
  bool get_started = false;                   // guarded by mu
  // Until the POST of `notifications/initialized` has the status line of its
  // answer (or the hold's limit passes), what is sent after it waits here,
  // in order; a request given up meanwhile leaves it unsent. mu
  bool holding = false;
  bool released = false;
  std::vector<Outgoing> held;
  // Requests handed to a task whose POST has not begun: one given up
  // meanwhile is left out of the set, and its task sends nothing. mu
  std::set<std::int64_t> unstarted;
  // The server refused `notifications/initialized`: nothing more is sent,
  // and the channel ends with this once no POST is under way (a request
  // already sent keeps its answer). mu
  std::optional<McpError> refusal;
  int posts = 0;  // POST tasks under way; mu
  // The requests whose callers wait for an answer, and whether each has
  // started going out to the server.
  McpRequestsGoingOut awaited;

  void deliver(std::string text) {
    std::lock_guard lock(mu);
    in.try_send(ChannelItem{std::move(text), {}, std::nullopt});
  }
  void fail(std::optional<std::int64_t> id, McpError why) {
    if (!id) return;  // a notification or an answer leaves no trace
    std::lock_guard lock(mu);
    in.try_send(ChannelItem{std::nullopt, std::move(why), id});
  }
  // The server answered 404 to our session id: the channel ends, so that
  // every request waiting on it fails as closed and the next one opens a
  // new session. Nothing is deleted at close.
  void lose_session() {
    McpError gone = mcp_transport_error(std::string(kMcpSessionGone));
    gone.http_status = 404;
    std::lock_guard lock(mu);
    session_id.reset();
    lost = true;
    in.try_send(ChannelItem{std::nullopt, std::move(gone), std::nullopt});
    in.close();
  }
  bool ended() {
    std::lock_guard lock(mu);
    return closed || lost || refusal || in.receiver_closed();
  }
  // Whether the POST of `o` goes out now: not once the session is over,
  // nor for a request given up before it began.
  bool starts(const Outgoing& o) {
    std::lock_guard lock(mu);
    const bool taken = o.id && unstarted.erase(*o.id) > 0;
    if (closed || lost || refusal) return false;
    return !o.id || taken;
  }
  void refuse(McpError why) {
    std::lock_guard lock(mu);
    refusal = std::move(why);
    held.clear();
  }
  // The first reason stays: a POST given up at the hold's end fails after it.
  void refuse_unless_refused(McpError why) {
    std::lock_guard lock(mu);
    if (!refusal) refusal = std::move(why);
    held.clear();
  }
  void post_began() {
    std::lock_guard lock(mu);
    ++posts;
  }
  void post_done() {
    std::lock_guard lock(mu);
    if (--posts > 0 || !refusal) return;
    in.try_send(ChannelItem{std::nullopt, *refusal, std::nullopt});
    in.close();
  }
  void learn(std::int64_t id, std::string_view text);
};

void HttpLink::learn(std::int64_t id, std::string_view text) {
  std::string method;
  {
    std::lock_guard lock(mu);
    auto it = learning.find(id);
    if (it == learning.end()) return;
    method = it->second;
  }
  auto v = json::parse(text);
  if (!v) return;
  const json::Value* mid = json::member(*v, "id");
  if (!mid || !mid->is_number_integer() || mid->get<std::int64_t>() != id) return;
  const json::Value* result = json::member(*v, "result");
  std::lock_guard lock(mu);
  learning.erase(id);
  if (!result) return;
  if (method == "initialize") {
    const std::string* version = json::string_member(*result, "protocolVersion");
    if (version && *version >= kVersionHeaderFrom) version_header = *version;
    return;
  }
  // tools/list: the arguments each tool wants mirrored in a header.
  const json::Value* tools = json::member(*result, "tools");
  if (!tools || !tools->is_array()) return;
  for (const auto& t : *tools) {
    const std::string* name = json::string_member(t, "name");
    if (!name) continue;
    auto list = mcp_tool_param_headers(t);
    if (!list || list->empty()) {
      param_headers.erase(*name);
    } else {
      param_headers[*name] = std::move(*list);
    }
  }
}

std::optional<std::string> param_header_value(const json::Value& v) {
  if (v.is_string()) return mcp_header_value_encode(v.get<std::string>());
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  return std::nullopt;
}

// `with_session` tells whether the request carries the session id.
HttpRequest request_for(HttpLink& link, const Outgoing& o, bool& with_session) {
  with_session = false;
  HttpRequest req = HttpRequest::post(link.url);
  req.header("Accept", std::string(kMcpHttpAccept));
  for (const auto& h : link.headers) req.header(h.name, h.value);
  if (o.modern) {
    const std::string* version = json::string_member(*json::member(o.params, "_meta"), kMetaVersion);
    req.header("MCP-Protocol-Version", version ? *version : std::string(kMcpModernVersion));
    req.header("Mcp-Method", o.method);
    if (o.method == "tools/call" || o.method == "prompts/get" || o.method == "resources/read") {
      const std::string* name = json::string_member(o.params, o.method == "resources/read" ? "uri" : "name");
      if (name) req.header("Mcp-Name", mcp_header_value_encode(*name));
      if (name && o.method == "tools/call") {
        const json::Value* args = json::member(o.params, "arguments");
        std::lock_guard lock(link.mu);
        if (auto it = link.param_headers.find(*name); it != link.param_headers.end() && args) {
          for (const auto& [arg, header] : it->second) {
            const json::Value* v = json::member(*args, arg);
            if (!v) continue;
            if (auto text = param_header_value(*v)) req.header("Mcp-Param-" + header, *text);
          }
        }
      }
    }
  } else {
    std::lock_guard lock(link.mu);
    with_session = link.session_id.has_value();
    if (link.session_id) req.header("Mcp-Session-Id", *link.session_id);
    if (link.version_header) req.header("MCP-Protocol-Version", *link.version_header);
  }
  req.bytes(o.text, "application/json");
  return req;
}

// The failure of a request answered outside 2xx: its JSON-RPC error when
// the body holds one, else "HTTP {status} {reason}".
McpError refused_error(int status, std::string_view body) {
  McpError e = mcp_transport_error(mcp_http_status_text(status));
  e.http_status = status;
  auto v = json::parse(body);
  if (!v || !v->is_object()) return e;
  const json::Value* err = json::member(*v, "error");
  const json::Value* code = err ? json::member(*err, "code") : nullptr;
  if (!code || !code->is_number_integer()) return e;
  const std::string* msg = json::string_member(*err, "message");
  const json::Value* data = json::member(*err, "data");
  McpError rpc = mcp_rpc_error(code->get<int>(), msg ? *msg : std::string(), data ? *data : json::Value());
  rpc.causes.push_back(e.message);
  rpc.http_status = status;
  return rpc;
}

// The end of a session whose `notifications/initialized` the server
// refused: its status with its words, the JSON-RPC error's message or the
// first line of a plain-text body.
McpError session_refused_error(const HttpResponse& resp, std::string_view body) {
  const McpError said = refused_error(resp.status(), body);
  std::string words;
  if (said.kind == McpError::Kind::rpc) {
    words = said.rpc_message;
  } else if (mcp_content_type_lower(resp).starts_with("text/plain")) {
    words = body.substr(0, body.find_first_of("\r\n"));
  }
  words = util::truncate_with_ellipsis(util::utf8_lossy(util::trim(words)), 200);
  const std::string status = mcp_http_status_text(resp.status());
  McpError e = mcp_transport_error(words.empty() ? status : status + ": " + words);
  e.http_status = resp.status();
  e.session_refused = true;
  return e;
}

// The end of a session whose `notifications/initialized` got no status
// line: a failed connect as a refusal is, without a status.
McpError session_unanswered_error(std::string why) {
  McpError e = mcp_transport_error(std::move(why));
  e.session_refused = true;
  return e;
}

// The first bytes of a refusal's body, as long as they keep coming.
asio::awaitable<std::string> refusal_body(HttpResponse& resp) {
  std::string out;
  while (out.size() < kHttpErrorBodyLimit) {
    auto chunk = co_await resp.next_chunk(kRefusalBodyWait);
    if (!chunk || chunk->kind != BodyChunk::Kind::data) break;
    out += chunk->bytes;
  }
  co_return out;
}

// Hands each event of a response stream on as a message; false when the
// stream broke (the reason in `why`).
asio::awaitable<bool> relay_events(HttpLink& link, HttpResponse& resp, std::optional<std::int64_t> learn_id,
                                   McpError& why, SseDecoder& decoder) {
  for (;;) {
    auto chunk = co_await resp.next_chunk();
    if (!chunk) {
      why = mcp_http_failure(chunk.error());
      co_return false;
    }
    if (chunk->kind != BodyChunk::Kind::data) co_return true;
    for (auto& ev : decoder.push(chunk->bytes)) {
      if (ev.event && *ev.event != "message") continue;
      if (util::trim(ev.data).empty()) continue;  // a priming event
      if (ev.data.size() > kMaxMessageBytes) {
        why = mcp_transport_error("a message larger than 8 MiB");
        co_return false;
      }
      if (learn_id) link.learn(*learn_id, ev.data);
      link.deliver(std::move(ev.data));
    }
    if (decoder.pending_bytes() > kMaxMessageBytes) {
      why = mcp_transport_error("a message larger than 8 MiB");
      co_return false;
    }
  }
}

// The server's own stream of the older era. When it drops after the server
// gave event ids, it is opened again with `Last-Event-ID` so that the server
// can send what was missed.
asio::awaitable<void> get_stream_task(std::shared_ptr<HttpLink> link) {
  std::optional<std::string> last_id;
  runtime::Duration wait = kResumeWait;
  int fruitless = 0;
  for (;;) {
    HttpRequest req = HttpRequest::get(link->url);
    req.header("Accept", "text/event-stream");
    for (const auto& h : link->headers) req.header(h.name, h.value);
    bool with_session = false;
    {
      std::lock_guard lock(link->mu);
      // A session the server forgot or refused before this task ran gets no
      // stream: the channel has ended.
      if (link->closed || link->lost || link->refusal) co_return;
      with_session = link->session_id.has_value();
      if (link->session_id) req.header("Mcp-Session-Id", *link->session_id);
      if (link->version_header) req.header("MCP-Protocol-Version", *link->version_header);
    }
    if (last_id) req.header("Last-Event-ID", *last_id);
    auto r = co_await link->client.send(std::move(req));
    if (r && r->status() == 404 && with_session) {
      link->lose_session();
      co_return;
    }
    // No stream offered (405) or none to be had: notifications then come only
    // with the answers.
    const bool stream = r && r->success() && mcp_content_type_lower(*r).find("text/event-stream") != std::string::npos;
    if (r && !stream) co_return;
    bool progress = false;
    if (stream) {
      SseDecoder decoder;
      McpError ignored;
      (void)co_await relay_events(*link, *r, std::nullopt, ignored, decoder);
      if (auto retry = decoder.retry_ms()) {
        wait = std::max<runtime::Duration>(std::chrono::milliseconds(*retry), kResumeWaitLeast);
      }
      if (decoder.last_event_id() && decoder.last_event_id() != last_id) {
        last_id = decoder.last_event_id();
        progress = true;
      }
    }
    // A stream without ids cannot be resumed; one that keeps bringing
    // nothing new (or cannot be reached) is given up.
    if (!last_id || link->ended()) co_return;
    fruitless = progress ? 0 : fruitless + 1;
    if (fruitless >= kResumeTries) co_return;
    co_await runtime::sleep_for(link->rt.clock(), wait);
  }
}

void held_release(const std::shared_ptr<HttpLink>& link);

// One message's POST. With `holds` it is the POST of
// `notifications/initialized`: once the status line of its answer is in (a
// 2xx accepts it) the server's own stream opens and what was sent after it
// goes out, so that the server sees the session initialised before any
// request of it; an answer outside 2xx ends the session as refused, and
// nothing it held goes out. A body it streams is read on meanwhile.
asio::awaitable<void> post_task(std::shared_ptr<HttpLink> link, Outgoing o, bool holds) {
  // Counted while it runs: a refused session ends once no POST is under way.
  struct Running {
    HttpLink& link;
    explicit Running(HttpLink& l) : link(l) { link.post_began(); }
    ~Running() { link.post_done(); }
  } running(*link);
  if (!link->starts(o)) co_return;
  const bool learns = o.id && (o.method == "initialize" || o.method == "tools/list");
  bool with_session = false;
  HttpRequest req = request_for(*link, o, with_session);
  if (o.id) {
    req.on_sending = [link, id = *o.id] { link->awaited.going_out(id); };
  }
  auto r = co_await link->client.send(std::move(req));
  const bool lost = r && r->status() == 404 && with_session;
  if (lost) link->lose_session();
  const bool refused = holds && r && !r->success() && !lost;
  if (refused) {
    link->refuse(session_refused_error(*r, {}));
  } else if (holds && !r) {
    // No status line: the server never took the session, and what waits
    // for it would be refused as before initialisation.
    link->refuse_unless_refused(session_unanswered_error(r.error().description_without_url()));
  } else if (holds) {
    held_release(link);
  }
  if (!r) {
    link->fail(o.id, mcp_http_failure(r.error()));
    co_return;
  }
  if (lost) co_return;
  HttpResponse& resp = *r;
  if (refused) {
    const std::string body = co_await refusal_body(resp);
    link->refuse(session_refused_error(resp, body));
    co_return;
  }
  if (!resp.success()) {
    auto body = co_await resp.read_prefix(kHttpErrorBodyLimit);
    link->fail(o.id, refused_error(resp.status(), body ? *body : std::string()));
    co_return;
  }
  if (o.method == "initialize") {
    if (auto sid = resp.header("Mcp-Session-Id"); sid && !sid->empty()) {
      std::lock_guard lock(link->mu);
      link->session_id = std::string(*sid);
    }
  }
  const std::string type = mcp_content_type_lower(resp);
  const std::optional<std::int64_t> learn_id = learns ? o.id : std::nullopt;
  if (type.find("text/event-stream") != std::string::npos) {
    McpError why = mcp_transport_error("the answer stream ended before the answer");
    SseDecoder decoder;
    (void)co_await relay_events(*link, resp, learn_id, why, decoder);
    // Delivered after every event of the stream: a request whose answer
    // came is no longer pending when this arrives.
    link->fail(o.id, std::move(why));
    co_return;
  }
  auto body = co_await resp.read_all(kMaxMessageBytes);
  if (!body) {
    link->fail(o.id, mcp_http_failure(body.error()));
    co_return;
  }
  if (util::trim(*body).empty()) {
    if (o.id) link->fail(o.id, mcp_transport_error("an empty answer"));
    co_return;
  }
  if (learn_id) link->learn(*learn_id, *body);
  link->deliver(std::move(body).value());
}

// A server that has not answered `notifications/initialized` by the
// connect's deadline ends the session as one that refused it: the POST is
// given up, nothing held goes out, and the next request opens a new one.
asio::awaitable<void> hold_limit_task(std::shared_ptr<HttpLink> link) {
  co_await runtime::sleep_until(link->rt.clock(), link->hold_limit);
  std::optional<runtime::JoinHandle<void>> post;
  {
    std::lock_guard lock(link->mu);
    if (link->released || link->refusal || link->closed) co_return;
    link->refusal = session_unanswered_error(i18n::tr(http_texts::kNoAnswerInTime));
    link->held.clear();
    post.swap(link->initialized_post);
  }
  // Ending the POST ends its count, and with it the channel (outside the
  // lock: the task takes it too).
  post.reset();
}

// Starts the POST of `o` and keeps its handle. Spawned outside the lock:
// the task may run at once on this thread, and it takes the lock too.
void post_start(const std::shared_ptr<HttpLink>& link, Outgoing o, bool initialized) {
  const bool modern = o.modern;
  const auto id = o.id;
  std::optional<runtime::JoinHandle<void>> limit;
  if (initialized) limit.emplace(link->rt.spawn(hold_limit_task(link)));
  auto task = link->rt.spawn(post_task(link, std::move(o), initialized));
  std::lock_guard lock(link->mu);
  if (link->closed) return;  // the handles end their tasks
  if (limit) link->others.push_back(std::move(*limit));
  for (auto it = link->inflight.begin(); it != link->inflight.end();) {
    if (it->second.task.is_finished()) {
      it = link->inflight.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(link->others, [](const auto& t) { return t.is_finished(); });
  if (id) {
    link->inflight[*id] = HttpLink::Inflight{std::move(task), modern};
  } else if (initialized) {
    link->initialized_post = std::move(task);
  } else {
    link->others.push_back(std::move(task));
  }
}

// Opens the server's stream and sends, in order, what waited for the
// answer to `notifications/initialized`, with what is sent meanwhile; once
// only. A session the server has forgotten or refused sends nothing more:
// its requests fail as the channel ends. A request whose caller's time is
// all but gone fails as timed out instead of going out.
void held_release(const std::shared_ptr<HttpLink>& link) {
  {
    std::lock_guard lock(link->mu);
    if (link->released || link->refusal) return;
    link->released = true;
  }
  {
    auto stream = link->rt.spawn(get_stream_task(link));
    std::lock_guard lock(link->mu);
    if (link->closed) return;
    link->others.push_back(std::move(stream));
  }
  for (;;) {
    std::vector<Outgoing> next;
    std::vector<std::int64_t> late;
    {
      std::lock_guard lock(link->mu);
      if (link->closed || link->lost || link->refusal || link->held.empty()) {
        link->holding = false;
        link->held.clear();
        return;
      }
      next.swap(link->held);
      const runtime::TimePoint now = link->rt.clock().now();
      std::erase_if(next, [&](const Outgoing& o) {
        if (!o.id) return false;
        if (o.answer_by && *o.answer_by - now < kHeldLeastLeft) {
          late.push_back(*o.id);
          link->learning.erase(*o.id);
          return true;
        }
        // A cancellation from here on finds it among these.
        link->unstarted.insert(*o.id);
        return false;
      });
    }
    for (std::int64_t id : late) {
      McpError e;
      e.kind = McpError::Kind::timeout;
      e.message = "no time left to answer the request once the session started";
      link->fail(id, std::move(e));
    }
    for (auto& o : next) post_start(link, std::move(o), false);
  }
}

asio::awaitable<void> delete_then_end(std::shared_ptr<HttpLink> link, std::string session_id) {
  HttpRequest req = HttpRequest::make("DELETE", link->url);
  for (const auto& h : link->headers) req.header(h.name, h.value);
  req.header("Mcp-Session-Id", session_id);
  {
    std::lock_guard lock(link->mu);
    if (link->version_header) req.header("MCP-Protocol-Version", *link->version_header);
  }
  req.with_timeout(kDeleteLimit);
  if (auto r = co_await link->client.send(std::move(req))) (void)co_await r->read_prefix(kHttpErrorBodyLimit);
  std::lock_guard lock(link->mu);
  link->in.close();
}

class StreamableHttpChannel final : public MessageChannel {
 public:
  StreamableHttpChannel(runtime::Runtime& rt, HttpClient client, std::string url, std::vector<HttpHeader> headers,
                        runtime::TimePoint hold_limit)
      : link_(std::make_shared<HttpLink>(rt, std::move(client), std::move(url), std::move(headers), hold_limit)) {
    auto [tx, rx] = runtime::unbounded_channel<ChannelItem>();
    link_->in = std::move(tx);
    rx_ = std::move(rx);
  }
  ~StreamableHttpChannel() override { kill(); }

  void send(std::string message) override { queue(outgoing_of(std::move(message))); }
  void send_request(std::int64_t id, std::string message, runtime::TimePoint answer_by) override {
    (void)id;  // read from the message with the rest
    Outgoing o = outgoing_of(std::move(message));
    o.answer_by = answer_by;
    queue(std::move(o));
  }

  bool request_done(std::int64_t id) override { return link_->awaited.done(id); }

  asio::awaitable<ChannelItem> receive() override { return mcp_channel_next(rx_); }

  void close() override {
    std::map<std::int64_t, HttpLink::Inflight> inflight;
    std::vector<runtime::JoinHandle<void>> others;
    std::optional<std::string> session_id;
    {
      std::lock_guard lock(link_->mu);
      if (link_->closed) return;
      link_->closed = true;
      inflight.swap(link_->inflight);
      others.swap(link_->others);
      if (link_->initialized_post) others.push_back(std::move(*link_->initialized_post));
      link_->initialized_post.reset();
      session_id = link_->session_id;
      if (!session_id) link_->in.close();
    }
    inflight.clear();
    others.clear();
    if (session_id) link_->rt.spawn(delete_then_end(link_, *session_id)).detach();
  }

  void kill() override {
    close();
    std::lock_guard lock(link_->mu);
    link_->in.close();
  }

 private:
  // Tasks are spawned and aborted outside the lock: either may run the
  // task at once on this thread, and the task takes the lock too.
  void queue(Outgoing o) {
    std::optional<HttpLink::Inflight> cancelled;
    bool initialized = false;
    {
      std::lock_guard lock(link_->mu);
      if (link_->closed) return;
      if (o.id && !o.method.empty()) link_->awaited.expect(*o.id);
      if (o.method == "notifications/cancelled") {
        const json::Value* rid = json::member(o.params, "requestId");
        if (rid && rid->is_number_integer()) {
          const std::int64_t given_up = rid->get<std::int64_t>();
          // A request given up before its POST began is never sent, nor
          // its cancellation: a tool with effects must not run after its
          // caller was told it failed.
          if (link_->holding) {
            auto held = std::find_if(link_->held.begin(), link_->held.end(),
                                     [&](const Outgoing& h) { return h.id == given_up; });
            if (held != link_->held.end()) {
              link_->held.erase(held);
              link_->learning.erase(given_up);
              return;
            }
          }
          if (link_->unstarted.erase(given_up) > 0) {
            link_->learning.erase(given_up);
            return;
          }
          // The modern era cancels by closing the request's own POST, and
          // so does a session the server refused, which sends nothing more.
          auto it = link_->inflight.find(given_up);
          if (it != link_->inflight.end() && (it->second.modern || link_->refusal)) {
            cancelled = std::move(it->second);
            link_->inflight.erase(it);
          }
        }
      }
      // Its end fails what waits for an answer.
      if (link_->refusal) return;
      if (!cancelled) {
        if (o.id && (o.method == "initialize" || o.method == "tools/list")) link_->learning[*o.id] = o.method;
        if (link_->holding) {
          link_->held.push_back(std::move(o));
          return;
        }
        initialized = o.method == "notifications/initialized" && !link_->get_started;
        if (initialized) link_->get_started = link_->holding = true;
        if (o.id) link_->unstarted.insert(*o.id);
      }
    }
    if (cancelled) return;  // dropping the handle ends the POST
    post_start(link_, std::move(o), initialized);
  }

  std::shared_ptr<HttpLink> link_;
  runtime::Receiver<ChannelItem> rx_;
};

}  // namespace

Result<std::vector<HttpHeader>> mcp_header_map(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::vector<HttpHeader> out;
  for (const auto& [raw_name, raw_value] : headers) {
    const std::string name(util::trim(raw_name));
    if (!util::is_http_token(name))
      return app_error_with_message(codes::invalid_input, i18n::tr(http_texts::kHeaderName, raw_name));
    const std::string value(util::trim(raw_value));
    if (std::any_of(value.begin(), value.end(), control_char))
      return app_error_with_message(codes::invalid_input, i18n::tr(http_texts::kHeaderValue, raw_name));
    std::erase_if(out, [&](const HttpHeader& h) { return util::ascii_lower(h.name) == util::ascii_lower(name); });
    out.push_back({name, value});
  }
  return out;
}

Result<HttpClient> mcp_http_client_build(runtime::Clock& clock) {
  HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(10);
  options.clock = &clock;
  return HttpClient(std::move(options));
}

std::string mcp_http_status_text(int status) {
  const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  if (reason.empty() || reason == "<unknown-status>") return fmt::format("HTTP {}", status);
  return fmt::format("HTTP {} {}", status, std::string_view(reason.data(), reason.size()));
}

McpError mcp_http_failure(const HttpError& error) {
  std::vector<std::string> causes;
  const std::string& d = error.description;
  auto holds = [&](boost::system::error_code ec) {
    const std::string t = net_error_text(ec);
    return !t.empty() && d.find(t) != std::string::npos;
  };
  switch (error.kind) {
    case HttpError::Kind::timeout:
      causes.emplace_back("timed out");
      break;
    case HttpError::Kind::connect:
      if (holds(asio::error::connection_refused)) {
        causes.emplace_back("connection refused");
      } else if (holds(asio::error::host_not_found) || holds(asio::error::host_not_found_try_again)) {
        causes.emplace_back("dns error");
      } else if (util::ascii_lower(d).find("tls") != std::string::npos) {
        causes.emplace_back("tls handshake");
      } else {
        causes.emplace_back("error sending request");
      }
      break;
    case HttpError::Kind::body:
      causes.emplace_back("connection closed");
      break;
    case HttpError::Kind::request:
      break;
  }
  McpError failure = mcp_transport_error(error.description_without_url(), std::move(causes));
  failure.may_have_run = error.may_have_run;
  return failure;
}

std::string mcp_content_type_lower(const HttpResponse& response) {
  auto ct = response.header("Content-Type");
  if (!ct) return {};
  for (char c : *ct) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return {};
  }
  return util::ascii_lower(*ct);
}

asio::awaitable<ChannelItem> mcp_channel_next(runtime::Receiver<ChannelItem>& rx) {
  auto item = co_await rx.recv();
  if (!item) co_return ChannelItem{std::nullopt, mcp_transport_error(std::string(kMcpTransportClosed)), std::nullopt};
  co_return std::move(*item);
}

std::string mcp_header_value_encode(std::string_view value) {
  const bool plain = !value.empty() && value.front() != ' ' && value.back() != ' ' &&
                     !value.starts_with("=?base64?") &&
                     std::all_of(value.begin(), value.end(), [](char c) {
                       const auto u = static_cast<unsigned char>(c);
                       return u >= 0x20 && u < 0x7F;
                     });
  if (plain) return std::string(value);
  return "=?base64?" + util::base64_encode(value) + "?=";
}

AppError mcp_remote_timeout_error(std::string_view url, std::chrono::seconds limit) {
  return app_error_with_message(codes::timeout,
                                i18n::tr(http_texts::kTimeout, mcp_server_address_label(url), limit.count()));
}

std::unique_ptr<MessageChannel> mcp_streamable_http_channel(runtime::Runtime& rt, HttpClient client, std::string url,
                                                            std::vector<HttpHeader> headers,
                                                            runtime::TimePoint hold_limit) {
  return std::make_unique<StreamableHttpChannel>(rt, std::move(client), std::move(url), std::move(headers),
                                                 hold_limit);
}

asio::awaitable<Result<McpConnection>> mcp_connect_http(runtime::Runtime& rt, std::chrono::seconds deadline,
                                                        McpResolvedConfig config, McpToolsChangedFn on_tools_changed,
                                                        McpEra known) {
  const std::string url(util::trim(config.url));
  auto headers = mcp_header_map(config.headers);
  if (!headers) co_return std::move(headers).error();
  if (config.bearer) headers->push_back({"Authorization", "Bearer " + *config.bearer});
  auto client = mcp_http_client_build(rt.clock());
  if (!client) co_return std::move(client).error();
  const auto at = rt.clock().now() + deadline;
  auto session = JsonRpcSession::start(
      rt, mcp_streamable_http_channel(rt, std::move(client).value(), url, std::move(*headers), at));
  auto outcome = co_await mcp_handshake(*session, at, McpProbe::discover_over_http, known);
  if (outcome.result.ok()) {
    co_return mcp_connection_new(session, *outcome.result.value, McpTransport::http, nullptr,
                                 std::move(on_tools_changed));
  }
  session->kill();
  const McpError& error = outcome.result.error;
  if (error.kind == McpError::Kind::timeout || rt.clock().now() >= at)
    co_return mcp_remote_timeout_error(config.url, deadline);
  AppError failed = mcp_connect_error_classify(error, config.url, error.http_status == 401);
  if (failed.code != codes::provider) co_return failed;
  auto legacy = co_await mcp_connect_legacy_sse(rt, deadline, config, on_tools_changed);
  if (!legacy) co_return failed;
  log::info(kModule, "mcp: {} nu acceptă Streamable HTTP; conectat prin HTTP+SSE", mcp_server_address_label(url));
  co_return std::move(legacy).value();
}

}  // namespace corvane
