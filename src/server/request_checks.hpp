#pragma once
// Checks the local server makes before a handler runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/routes.hpp"

namespace corvane::server {

// The public tunnel publishes the whole server, so the interface's routes
// (under /local/) take only requests made on this machine: any forwarding
// header (X-Forwarded-For, X-Forwarded-Host, X-Forwarded-Proto, Forwarded,
// CF-Connecting-IP, CF-Ray), or a Host other than "127.0.0.1:<port>",
// marks a request that came through the tunnel.
bool request_is_local_only_path(std::string_view path);
bool request_came_from_outside(const HttpRequest& request, std::uint16_t port);
// A browser names the page that opens a socket in `Origin`: the interface's
// routes take their own page's origin, or none (a program that is no
// browser); a page of any other site is refused, whatever token it holds.
bool request_origin_allowed(const HttpRequest& request, std::string_view page_origin);

// The request's `name` query value, percent-decoded (first occurrence);
// none when absent or malformed.
std::optional<std::string> request_query_value(std::string_view target, std::string_view name);

// A form POST's content type is application/x-www-form-urlencoded (any
// parameters after it, such as a charset, allowed).
bool request_is_form(const HttpRequest& request);

}  // namespace corvane::server
