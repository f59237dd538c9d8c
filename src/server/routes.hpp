#pragma once
// The local server's route table.
//
// Three kinds of route, each on one exact path (an upgrade route may take
// the paths below its own too, `/path/...`):
//   - page: GET (and HEAD, answered without a body) with an HTTP answer;
//   - upgrade: GET of a websocket; the handler takes the connection over
//     (a request that is no websocket upgrade is refused before it runs);
//   - form: POST of an application/x-www-form-urlencoded body; a request of
//     another content type gets 415 and a body that does not decode 422
//     before the handler runs.
// A path of the table asked with another method gets 405; a path outside
// it 404. Paths under /local/ belong to the interface and refuse requests
// that came through the public tunnel (403, see request_checks.hpp);
// every other path is public.
//
// The built-in routes (/health, /local/voice, /local/monitor) are added by
// server_router_build; other modules register theirs at load time:
//   static const bool reg = corvane::server::server_route_register(
//       {"/twilio/voice", corvane::server::FormHandler([](const RouterState& rs, FormRequest req)
//            -> boost::asio::awaitable<FormAnswer> { ... })});
// Handlers run on the connection's strand, one task per connection, so they
// run concurrently and share only the router state.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include "app/app_state_handle.hpp"
#include "server/upgrade_seat.hpp"

namespace corvane::server {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// What every handler is handed; built afresh by each start.
struct RouterState {
  App app;
  std::shared_ptr<AppState> state;
  std::uint16_t port = 0;  // the port this instance listens on
};

// A form POST as its handler sees it.
struct FormRequest {
  std::string target;  // path and query as received, not decoded
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::vector<std::pair<std::string, std::string>> params;   // decoded, in body order
};

using PageHandler = std::function<boost::asio::awaitable<HttpResponse>(const RouterState&, const HttpRequest&)>;
// The stream runs on a strand of its own; the handler owns it from here on,
// and says through the seat when the socket holds a place (upgrade_seat.hpp).
using UpgradeHandler = std::function<boost::asio::awaitable<void>(const RouterState&, boost::beast::tcp_stream,
                                                                  HttpRequest, UpgradeSeat)>;
// A form's answer; for a request whose signature checked, what its signer
// signed too (the same text for every spelling of one signed request). Only
// a signed request accepted and not seen before vouches for its connection
// (vouch_share.hpp).
struct FormAnswer {
  HttpResponse response;
  std::string signed_as;
};
using FormHandler = std::function<boost::asio::awaitable<FormAnswer>(const RouterState&, FormRequest)>;

struct Route {
  std::string path;
  std::variant<PageHandler, UpgradeHandler, FormHandler> handler;
  bool below = false;  // an upgrade route that also takes `path` + "/" + anything
};

// Adds a route to every server built from now on. False (nothing added)
// for an empty handler or a path already taken.
bool server_route_register(Route route);

class Router {
 public:
  Router(RouterState state, std::vector<Route> routes) : state_(std::move(state)), routes_(std::move(routes)) {}
  const RouterState& state() const { return state_; }
  // The route of an exact path, else of the route below which it lies, or none.
  const Route* find(std::string_view path) const;
  std::vector<std::string> paths() const;

 private:
  RouterState state_;
  std::vector<Route> routes_;
};

// The built-in routes followed by the registered ones.
std::shared_ptr<const Router> server_router_build(RouterState state);

// A plain-text answer (no-store), for handlers and refusals.
HttpResponse text_response(boost::beast::http::status status, std::string body);

}  // namespace corvane::server
