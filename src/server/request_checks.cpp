/*
 * Stateless checks and parsers over one request's headers and target. The Host and Origin checks
 * lean towards refusal: a repeated header fails just as a wrong one does. Nothing here writes an
 * answer; each function only returns its verdict.
 */
#include "server/request_checks.hpp"

#include <array>

#include <boost/beast/core/string.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

namespace corvane::server {

namespace http = boost::beast::http;

namespace {

constexpr std::array<std::string_view, 6> kForwardingHeaders = {
    "X-Forwarded-For", "X-Forwarded-Host", "X-Forwarded-Proto", "Forwarded", "CF-Connecting-IP", "CF-Ray"};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool request_is_local_only_path(std::string_view path) { return path.starts_with("/local/"); }

bool request_came_from_outside(const HttpRequest& request, std::uint16_t port) {
  for (std::string_view name : kForwardingHeaders) {
    // Presence alone decides, even with an empty value; field names compare without regard to
    // case.
    if (request.find(name) != request.end()) return true;
  }
  if (request.count(http::field::host) != 1) return true;
  // An exact text match: with port 8080, "localhost:8080" counts as outside too.
  return request[http::field::host] != fmt::format("127.0.0.1:{}", port);
}

bool request_origin_allowed(const HttpRequest& request, std::string_view page_origin) {
  const auto count = request.count(http::field::origin);
  if (count == 0) return true;
  // Without the empty test, an empty Origin header would equal a page origin not yet set.
  return count == 1 && !page_origin.empty() && request[http::field::origin] == page_origin;
}

std::optional<std::string> request_query_value(std::string_view target, std::string_view name) {
  auto url = boost::urls::parse_origin_form(target);
  if (!url) return std::nullopt;
  auto params = url->params();
  auto it = params.find(name);
  // "?token" has no value and gives none; "?token=" gives an empty string.
  if (it == params.end() || !(*it).has_value) return std::nullopt;
  return std::string((*it).value);
}

bool request_is_form(const HttpRequest& request) {
  std::string_view type = request[http::field::content_type];
  // With no ';' find gives npos and the whole value is kept; a missing header leaves an empty
  // view, which fails the comparison.
  type = trim(type.substr(0, type.find(';')));
  return boost::beast::iequals(type, "application/x-www-form-urlencoded");
}

}  // namespace corvane::server
