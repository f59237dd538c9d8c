#include "server/http_connection.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/url/parse.hpp>

#include "base/log.hpp"
#include "runtime/memory_round.hpp"
#include "runtime/request_framing.hpp"
#include "server/page_origin.hpp"
#include "server/request_checks.hpp"
#include "util/percent.hpp"

namespace corvane::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

using steady = std::chrono::steady_clock;

bool is_get(http::verb v) { return v == http::verb::get || v == http::verb::head; }

HttpResponse refusal(http::status status, std::string body = {}) { return text_response(status, std::move(body)); }

FormRequest form_request_of(const HttpRequest& req, std::vector<std::pair<std::string, std::string>> params) {
  FormRequest form;
  form.target = std::string(req.target());
  for (const auto& field : req) form.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  form.params = std::move(params);
  return form;
}

// The answer as it goes on the wire, built in `out` for one write: the
// start line, the fields in their order, the body. The same bytes as
// Beast's serializer, which goes through a chain of buffer views that took
// the larger part of a small request's time.
void response_wire_text(const HttpResponse& res, std::string& out) {
  out.clear();
  out += "HTTP/";
  out += static_cast<char>('0' + res.version() / 10);
  out += '.';
  out += static_cast<char>('0' + res.version() % 10);
  out += ' ';
  out += std::to_string(res.result_int());
  out += ' ';
  out += res.reason();
  out += "\r\n";
  for (const auto& field : res) {
    out += field.name_string();
    out += ": ";
    out += field.value();
    out += "\r\n";
  }
  out += "\r\n";
  out += res.body();
}

}  // namespace

// One timer per connection cuts off a read or a write that outlives its
// deadline. It is armed when the connection starts and, each time it fires
// before the deadline, set again to the deadline then running or the
// shortest of the connection's times on from now, whichever comes first.
// No deadline set later can come before the time it is armed for (each is
// at least the shortest time on from when it is set), so a request only
// stores its deadlines: arming the stream's timer for each read cost a
// timer-queue change and a timerfd_settime per request.
struct HttpConnection::ReadWatch {
  ReadWatch(const asio::any_io_executor& ex, const ConnectionTimes& t)
      : timer(ex), times(t), tick(std::min({t.head, t.body, t.write})) {}
  asio::steady_timer timer;
  const ConnectionTimes times;
  const steady::duration tick;
  steady::time_point deadline = steady::time_point::max();  // max: no read or write is running
  beast::tcp_stream* stream = nullptr;                      // none once serve() has let it go
};

HttpConnection::HttpConnection(beast::tcp_stream stream, ConnectionTimes times, runtime::Clock& clock,
                               runtime::Notify* freed, std::shared_ptr<UpgradeShare> share,
                               std::shared_ptr<VouchShare> vouches)
    : stream_(std::move(stream)),
      watch_(std::make_shared<ReadWatch>(stream_.get_executor(), times)),
      progress_(clock, freed),
      share_(std::move(share)),
      vouches_(std::move(vouches)) {
  runtime::memory_round().opened();
}

HttpConnection::~HttpConnection() {
  if (vouched_) vouches_->give_back();
  runtime::memory_round().closed();
}

void HttpConnection::vouch(bool accepted, std::string_view signed_as) {
  // Only a signed request not seen before vouches: one sent again, however
  // its body is spelled, gets its answer all the same.
  const bool fresh = accepted && !signed_as.empty() && vouches_ && vouches_->first_seen(VouchShare::key_of(signed_as));
  if (fresh && !vouched_) vouched_ = vouches_->take();
  if (!fresh && vouched_) {
    vouches_->give_back();
    vouched_ = false;
  }
  progress_.vouch(vouched_);
}

// Runs on the connection's executor, as serve() does.
void HttpConnection::watch(std::shared_ptr<ReadWatch> w) {
  w->timer.async_wait([w](beast::error_code ec) {
    if (ec || !w->stream) return;
    const auto now = steady::now();
    if (now >= w->deadline) {
      // As the stream's own timeout does: the read or write ends with an error.
      beast::error_code ignored;
      w->stream->socket().close(ignored);
      return;
    }
    w->timer.expires_at(std::min(w->deadline, now + w->tick));
    watch(std::move(w));
  });
}

void HttpConnection::close_if_idle() {
  if (!idle_ || upgraded_) return;
  beast::error_code ignored;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream_.socket().close(ignored);
}

void HttpConnection::close_for_room() {
  if (upgraded_) {
    if (seat_) UpgradeSeat::room_close(*seat_);
    return;
  }
  beast::error_code ignored;
  // At once, with a reset: an answer stuck in the buffers is dropped with
  // it, not kept by the system for a peer that does not read.
  stream_.socket().set_option(asio::socket_base::linger(true, 0), ignored);
  stream_.socket().close(ignored);
}

void HttpConnection::placed() {
  // Its time in the room begins now, however long it waited its turn.
  progress_.placed();
  // One whose bytes are in already keeps its place until its loop reads
  // them, which begins its request: judged before that, it could only be
  // misjudged.
  beast::error_code ec;
  if (stream_.socket().available(ec) > 0 || ec) return;
  if (progress_.phase() == runtime::ConnectionProgress::Phase::fresh) progress_.wait_request();
}

asio::awaitable<void> HttpConnection::serve(std::shared_ptr<const Router> router,
                                            std::shared_ptr<const std::atomic<bool>> stopping) {
  // Whatever a client sends, no more than a head and a body are buffered.
  beast::flat_buffer buffer(kRequestBufferLimit);
  std::string wire;  // the answer's bytes, reused from request to request
  // Reads and writes go straight to the socket: the stream's own deadline
  // is not used (the watch below keeps it), and its layers around every
  // transfer cost more than the parsing of a small request.
  auto& raw = stream_.socket();
  // Each piece that moves is stamped: a full listener judges by it.
  runtime::ProgressStream<asio::ip::tcp::socket> socket(raw, progress_);
  // The watch lets the stream go on every way out (an upgrade moves it).
  struct Unwatch {
    ReadWatch& w;
    ~Unwatch() {
      w.stream = nullptr;
      w.timer.cancel();
    }
  } unwatch{*watch_};
  // A full listener asks whether bytes wait unread; not once the socket
  // goes (closed, or moved to an upgrade).
  progress_.watch_socket(raw.native_handle());
  struct Unseen {
    runtime::ConnectionProgress& p;
    ~Unseen() { p.watch_socket(-1); }
  } unseen{progress_};
  watch_->stream = &stream_;
  watch_->timer.expires_after(watch_->tick);
  watch(watch_);
  const ConnectionTimes& times = watch_->times;
  for (;;) {
    if (stopping->load()) break;
    http::request_parser<http::string_body> parser;
    parser.header_limit(kRequestHeadLimit);
    parser.body_limit(kRequestBodyLimit);
    idle_ = true;
    if (!progress_.wait_request()) break;
    if (buffer.size() > 0) {
      progress_.got_pipelined(buffer.size());
    } else if (beast::error_code aec; raw.available(aec) > 0 && !aec) {
      progress_.got_bytes(0);  // sent, not read yet: no connection that sent nothing
    }
    watch_->deadline = steady::now() + times.head;
    auto [ec, n] = co_await http::async_read_header(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
    idle_ = false;
    std::optional<HttpResponse> refused;
    if (ec) {
      // A framing fault is answered; a peer that went is not.
      auto fault = runtime::request_refusal(ec, false);
      if (!fault) break;
      refused = refusal(fault->status, std::move(fault->text));
    } else if (auto host = runtime::request_host_refusal(parser.get(), parser.get().version())) {
      refused = refusal(host->status, std::move(host->text));
    } else if (auto coding = runtime::request_coding_refusal(parser.get(), parser.get().version())) {
      refused = refusal(coding->status, std::move(coding->text));
    } else if (!parser.is_done()) {
      // A chunked body announces no length: its limit stands for it.
      if (!progress_.got_head(n, parser.content_length().value_or(kRequestBodyLimit))) break;
      // Only a form takes a body; any other request that announces one is
      // refused before a byte of it is read.
      const auto target = boost::urls::parse_origin_form(parser.get().target());
      const Route* to = target ? router->find(target->encoded_path()) : nullptr;
      if (!to || !std::holds_alternative<FormHandler>(to->handler) || parser.get().method() != http::verb::post) {
        refused = refusal(http::status::payload_too_large, "this request takes no body");
      } else {
        watch_->deadline = steady::now() + times.body;
        runtime::RequestBodyReader body;
        beast::error_code bec;
        while (!bec && !parser.is_done()) bec = co_await body.read_some(socket, buffer, parser);
        if (bec) {
          auto fault = runtime::request_refusal(bec, true);
          if (!fault) break;
          refused = refusal(fault->status, std::move(fault->text));
        }
      }
    }
    if (!progress_.work()) break;
    watch_->deadline = steady::time_point::max();
    if (refused) {
      // The rest of the request is not read: the connection cannot go on.
      refused->version(11);
      refused->keep_alive(false);
      refused->prepare_payload();
      // The connection ends whether or not the refusal got out.
      response_wire_text(*refused, wire);
      if (!progress_.write()) break;
      watch_->deadline = steady::now() + times.write;
      co_await asio::async_write(socket, asio::buffer(wire), asio::as_tuple(asio::use_awaitable));
      break;
    }

    HttpRequest req = parser.release();
    const bool head = req.method() == http::verb::head;
    HttpResponse res;
    // A signed form handed to its handler: what its signer signed.
    std::string signed_as;
    auto url = boost::urls::parse_origin_form(req.target());
    const Route* route = url ? router->find(url->encoded_path()) : nullptr;
    const RouterState& rs = router->state();
    if (!url) {
      res = refusal(http::status::bad_request, "bad request target");
    } else if (!route) {
      res = refusal(http::status::not_found, "not found");
    } else if (std::holds_alternative<FormHandler>(route->handler) ? req.method() != http::verb::post
                                                                   : !is_get(req.method())) {
      res = refusal(http::status::method_not_allowed, "method not allowed");
      res.set(http::field::allow, std::holds_alternative<FormHandler>(route->handler) ? "POST" : "GET, HEAD");
    } else if (request_is_local_only_path(route->path) &&
               (request_came_from_outside(req, rs.port) || !request_origin_allowed(req, server_page_origin()))) {
      res = refusal(http::status::forbidden);
    } else if (auto* upgrade = std::get_if<UpgradeHandler>(&route->handler)) {
      if (!beast::websocket::is_upgrade(req)) {
        res = refusal(http::status::upgrade_required, "websocket upgrade expected");
        res.set(http::field::upgrade, "websocket");
      } else {
        // Handled until its stream has a place: the handler says so.
        upgraded_ = true;
        watch_->stream = nullptr;
        watch_->timer.cancel();
        seat_ = std::make_shared<UpgradeSeat::State>();
        seat_->progress = &progress_;
        seat_->share = share_;
        try {
          // Built before the co_await: its arguments are taken by value.
          auto op = (*upgrade)(rs, std::move(stream_), std::move(req), UpgradeSeat(seat_));
          co_await std::move(op);
        } catch (const std::exception& e) {
          log::error("server", "server: {}", e.what());
        }
        UpgradeSeat::release(*seat_);
        co_return;
      }
    } else {
      try {
        if (auto* page = std::get_if<PageHandler>(&route->handler)) {
          auto op = (*page)(rs, req);
          res = co_await std::move(op);
        } else if (!request_is_form(req)) {
          res = refusal(http::status::unsupported_media_type, "application/x-www-form-urlencoded expected");
        } else if (auto params = util::form_decode(req.body()); !params) {
          res = refusal(http::status::unprocessable_entity, "the form body does not decode");
        } else {
          FormRequest form = form_request_of(req, std::move(*params));
          auto op = std::get<FormHandler>(route->handler)(rs, std::move(form));
          FormAnswer answer = co_await std::move(op);
          res = std::move(answer.response);
          signed_as = std::move(answer.signed_as);
        }
      } catch (const std::exception& e) {
        log::error("server", "server: {}", e.what());
        res = refusal(http::status::internal_server_error);
      }
    }

    // A carrier's webhook accepted (its signature checked) vouches for the
    // connection it came on: the tunnel's, kept for the next.
    vouch(res.result_int() / 100 == 2, signed_as);
    // A refused upgrade ends the connection: its client expected a socket.
    // So does an answer given over the room's places.
    const bool keep = req.keep_alive() && !beast::websocket::is_upgrade(req) && !stopping->load() && !answer_once_;
    res.version(req.version());
    res.keep_alive(keep);
    res.prepare_payload();
    if (head) {
      const auto length = res.body().size();
      res.body().clear();
      res.content_length(length);
    }
    response_wire_text(res, wire);
    if (!progress_.write()) break;
    watch_->deadline = steady::now() + times.write;
    auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(wire), asio::as_tuple(asio::use_awaitable));
    watch_->deadline = steady::time_point::max();
    if (wec || !keep) break;
  }
  if (!upgraded_) {
    beast::error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }
}

}  // namespace corvane::server
