/*
 * Answers the liveness route with a JSON body built once, on the first request, and marked
 * no-store so that a cache does not answer in the process's place.
 */
#include "server/health.hpp"

#include <fmt/format.h>

#include "json/escape.hpp"
#include "base/app_id.hpp"

namespace corvane::server {

namespace http = boost::beast::http;

std::string health_body() {
  return fmt::format(R"({{"app":{},"ok":true,"version":{}}})", json::quoted(kAppName), json::quoted(kAppVersion));
}

boost::asio::awaitable<HttpResponse> health_answer(const RouterState&, const HttpRequest&) {
  HttpResponse res{http::status::ok, 11};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  static const std::string body = health_body();  // the same for the process's life
  // A copy, as the connection clears the body when answering HEAD.
  res.body() = body;
  co_return res;
}

}  // namespace corvane::server
