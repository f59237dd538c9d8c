// The carrier's three routes in the local server's table: the two signed
// webhooks (their database, vault and session-start work on the blocking
// pool) and the media-stream websocket (each call's own below its path).
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include "app/app_state.hpp"
#include "runtime/runtime.hpp"
#include "server/routes.hpp"
#include "telephony/routes/media_stream.hpp"
#include "telephony/routes/refusal_log.hpp"
#include "telephony/routes/request_verify.hpp"
#include "telephony/routes/stream_keys.hpp"
#include "telephony/routes/webhooks.hpp"

namespace corvane::telephony {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using server::FormRequest;
using server::HttpResponse;
using server::RouterState;

using Work = WebhookAnswer (*)(AppState&, const HeaderList&, std::string_view, const FormParams&);

HttpResponse http_answer(WebhookAnswer a) {
  HttpResponse res{static_cast<http::status>(a.status), 11};
  if (!a.content_type.empty()) res.set(http::field::content_type, a.content_type);
  res.set(http::field::cache_control, "no-store");
  res.body() = std::move(a.body);
  res.prepare_payload();
  return res;
}

server::FormAnswer form_answer(WebhookAnswer a) {
  std::string signed_as = std::move(a.signed_as);
  return {http_answer(std::move(a)), std::move(signed_as)};
}

asio::awaitable<server::FormAnswer> run_webhook(const RouterState& rs, FormRequest request, Work work) {
  std::shared_ptr<AppState> state = rs.state;
  runtime::Runtime* rt = rs.app.runtime;
  auto job = [state, work, request = std::move(request)] {
    return work(*state, request.headers, request.target, request.params);
  };
  if (!rt) co_return form_answer(job());
  auto blocking = rt->spawn_blocking(std::move(job));
  co_return form_answer(co_await std::move(blocking));
}

// The headers that name a request's source, as the webhooks see them.
HeaderList source_headers(const server::HttpRequest& request) {
  HeaderList out;
  for (const char* name : {"CF-Connecting-IP", "X-Forwarded-For"}) {
    if (auto it = request.find(name); it != request.end()) out.emplace_back(name, std::string(it->value()));
  }
  return out;
}

// The call's own stream, signed by the carrier over the URL its answer gave
// (stream_keys.hpp): checked here, with no wait on anything else.
bool stream_signed(const server::HttpRequest& request) {
  auto it = request.find("X-Twilio-Signature");
  if (it == request.end()) return false;
  return twilio_stream_key_claim(request.target(), it->value(), runtime::system_clock().now());
}

asio::awaitable<void> stream_upgrade(const RouterState& rs, beast::tcp_stream stream, server::HttpRequest request,
                                     server::UpgradeSeat seat) {
  beast::error_code ec;
  const auto peer = stream.socket().remote_endpoint(ec);
  std::string source = carrier_request_source(source_headers(request), ec ? std::string("?") : peer.address().to_string());
  const bool carrier_signed = stream_signed(request);
  auto ws = std::make_shared<StreamSocket>(std::move(stream));
  auto limits = beast::websocket::stream_base::timeout::suggested(beast::role_type::server);
  limits.idle_timeout = beast::websocket::stream_base::none();
  ws->set_option(limits);
  ws->read_message_max(kStreamMessageLimit);
  ws->auto_fragment(false);
  auto accept = ws->async_accept(request, asio::as_tuple(asio::use_awaitable));
  auto [accepted] = co_await std::move(accept);
  if (accepted) co_return;
  auto run = twilio_media_stream_run(std::move(ws), rs.state, rs.app.runtime, std::move(source), carrier_signed,
                                     std::move(seat));
  co_await std::move(run);
}

const bool kRegistered = [] {
  bool ok = server::server_route_register(
      {std::string(kVoicePath), server::FormHandler([](const RouterState& rs, FormRequest req) {
         return run_webhook(rs, std::move(req), &twilio_voice_answer);
       })});
  ok &= server::server_route_register(
      {std::string(kStatusPath), server::FormHandler([](const RouterState& rs, FormRequest req) {
         return run_webhook(rs, std::move(req), &twilio_status_answer);
       })});
  // A call's own stream lies below the path; older answers name the path.
  ok &= server::server_route_register({std::string(kStreamPath), server::UpgradeHandler(stream_upgrade), true});
  return ok;
}();

}  // namespace
}  // namespace corvane::telephony
