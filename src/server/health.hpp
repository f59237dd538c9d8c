#pragma once
// The liveness route: GET /health answers 200 with
// {"app":"Corvane","ok":true,"version":"<the build's version>"}, keys in
// that order. It reads no state and never fails.
#include <string>
#include <string_view>

#include "server/routes.hpp"

namespace corvane::server {

inline constexpr std::string_view kHealthPath = "/health";

std::string health_body();
boost::asio::awaitable<HttpResponse> health_answer(const RouterState& state, const HttpRequest& request);

}  // namespace corvane::server
