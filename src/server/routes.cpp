/*
 * Keeps the process-wide list of registered routes and joins it with the built-in ones into
 * immutable routers. Registration appends under the list's mutex and a build copies the list under
 * the same mutex, so a router already built never sees a later registration. Lookups then need no
 * lock.
 */
#include "server/routes.hpp"

#include <algorithm>
#include <mutex>

#include "app/app_state.hpp"
#include "server/health.hpp"
#include "server/monitor_socket.hpp"
#include "server/voice_socket.hpp"

namespace corvane::server {

namespace http = boost::beast::http;

namespace {

struct Registered {
  std::mutex mu;
  std::vector<Route> routes;
};

// Constructed on first use, so a registration made from another file's static initializer works
// whatever the initialization order.
Registered& registered() {
  static Registered r;
  return r;
}

bool has_handler(const Route& route) {
  return std::visit([](const auto& h) { return bool(h); }, route.handler);
}

std::vector<Route> builtin_routes() {
  std::vector<Route> routes;
  routes.push_back({std::string(kHealthPath), PageHandler(health_answer)});
  // The interface's sockets are the owner's: kept as they come (a bad token
  // is answered and closed at once).
  routes.push_back({std::string(kVoicePath),
                    UpgradeHandler([](const RouterState& rs, boost::beast::tcp_stream stream, HttpRequest request,
                                      UpgradeSeat seat) {
                      seat.keep(true);
                      // The returned awaitable holds `rs` by reference, so the router state must
                      // outlive it.
                      return local_voice_upgrade(rs, std::move(stream), std::move(request));
                    })});
  routes.push_back({std::string(kMonitorPath),
                    UpgradeHandler([](const RouterState& rs, boost::beast::tcp_stream stream, HttpRequest request,
                                      UpgradeSeat seat) {
                      seat.keep(true);
                      return local_monitor_upgrade(std::move(stream), std::move(request), *rs.state->engine.monitor);
                    })});
  return routes;
}

}  // namespace

bool server_route_register(Route route) {
  if (!has_handler(route) || route.path.empty()) return false;
  // Built-ins are not in the registered list, so a clash with them needs its own check.
  for (const auto& b : builtin_routes()) {
    if (b.path == route.path) return false;
  }
  Registered& r = registered();
  // Held across both the search and the append, so two threads cannot both add one path.
  std::lock_guard lock(r.mu);
  for (const auto& existing : r.routes) {
    if (existing.path == route.path) return false;
  }
  r.routes.push_back(std::move(route));
  return true;
}

const Route* Router::find(std::string_view path) const {
  // Exact paths go first: "/a/b" reaches its own route even when "/a" with `below` stands earlier.
  for (const auto& route : routes_) {
    if (route.path == path) return &route;
  }
  for (const auto& route : routes_) {
    // For "/media", "/media/x" matches (8 > 7), "/media/" does not (7 > 7), and "/mediax/y" fails
    // on the slash. The size test also keeps the index in range. The first match wins, not the
    // longest.
    if (route.below && path.size() > route.path.size() + 1 && path.starts_with(route.path) &&
        path[route.path.size()] == '/') {
      return &route;
    }
  }
  return nullptr;
}

std::vector<std::string> Router::paths() const {
  std::vector<std::string> out;
  for (const auto& route : routes_) out.push_back(route.path);
  return out;
}

std::shared_ptr<const Router> server_router_build(RouterState state) {
  std::vector<Route> routes = builtin_routes();
  {
    Registered& r = registered();
    std::lock_guard lock(r.mu);
    // Copied, not moved: the next build needs the list again.
    routes.insert(routes.end(), r.routes.begin(), r.routes.end());
  }
  return std::make_shared<const Router>(std::move(state), std::move(routes));
}

HttpResponse text_response(http::status status, std::string body) {
  // 11 means HTTP/1.1. Content-Length stays unset here; prepare_payload fills it before sending.
  HttpResponse res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.body() = std::move(body);
  return res;
}

}  // namespace corvane::server
