#include "runtime/request_framing.hpp"

#include <algorithm>

namespace corvane::runtime {

namespace http = boost::beast::http;

std::optional<RequestRefusal> request_refusal(const boost::beast::error_code& ec, bool head_done) {
  if (!ec || ec.category() != http::make_error_code(http::error::bad_target).category()) return std::nullopt;
  switch (static_cast<http::error>(ec.value())) {
    case http::error::end_of_stream:
    case http::error::partial_message:
    case http::error::short_read:
    case http::error::need_more:
    case http::error::stale_parser:
      return std::nullopt;
    case http::error::header_limit:
      return RequestRefusal{http::status::request_header_fields_too_large, "the request head is too large"};
    case http::error::buffer_overflow:
      if (!head_done) return RequestRefusal{http::status::request_header_fields_too_large, "the request head is too large"};
      [[fallthrough]];
    case http::error::body_limit:
      return RequestRefusal{http::status::payload_too_large, "the request body is too large"};
    default:
      return RequestRefusal{http::status::bad_request, "bad request: " + ec.message()};
  }
}

std::optional<RequestRefusal> request_host_refusal(const http::fields& fields, unsigned version) {
  const auto hosts = fields.count(http::field::host);
  if (hosts > 1) return RequestRefusal{http::status::bad_request, "bad request: more than one Host"};
  if (hosts == 0 && version >= 11) return RequestRefusal{http::status::bad_request, "bad request: no Host"};
  return std::nullopt;
}

std::size_t chunk_line_view(std::string_view buffered) {
  return (buffered.starts_with("\r\n") ? 2 : 0) + kChunkLineLimit + 2;
}

std::size_t chunk_framing_view(std::string_view buffered, std::size_t shown, boost::beast::error_code& ec) {
  ec = {};
  // The line end of the chunk before is parsed with the next size line.
  const std::size_t before = buffered.starts_with("\r\n") ? 2 : 0;
  const std::string_view line = buffered.substr(before);
  // No extension holds a CR: the line is what comes before the first.
  if (std::min(line.find('\r'), line.size()) > kChunkLineLimit) {
    ec = http::error::bad_chunk_extension;
    return shown;
  }
  const auto eol = line.find("\r\n");
  if (eol == std::string_view::npos) return shown;
  // A whole size line the parser still waits at is the last chunk's: the
  // trailer follows it, parsed once it is whole with its empty line.
  const std::size_t whole = before + eol + 2 + kTrailerLimit + 2;
  if (shown >= whole) ec = http::error::body_limit;
  return whole;
}

}  // namespace corvane::runtime
