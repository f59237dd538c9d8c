/*
 * Judges the framing of an HTTP/1 request and turns faults into a status and a text to answer
 * with. The head is checked through its Host and Transfer-Encoding fields, while a chunked body is
 * checked piece by piece as it is buffered. chunk_framing_view does the latter, relying on
 * chunk_line_valid for a size line, and reports faults as Beast errors that request_refusal can
 * map to an answer. The functions keep no state between calls; the caller carries how much was
 * shown.
 */
#include "runtime/request_framing.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace corvane::runtime {

namespace http = boost::beast::http;

std::optional<RequestRefusal> request_refusal(const boost::beast::error_code& ec, bool head_done) {
  // The values below mean something only in Beast's HTTP category, so an error of another one,
  // such as a socket's, gets no answer.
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
      // The same error means an oversized head before the head is done, and an oversized body
      // after it.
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
  // Beast writes versions as 10 and 11, so an HTTP/1.0 request may leave Host out, though two are
  // refused in either version.
  if (hosts == 0 && version >= 11) return RequestRefusal{http::status::bad_request, "bad request: no Host"};
  return std::nullopt;
}

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

bool token_char(char c) {
  // The cast matters: std::isalnum is undefined for a negative char, which a byte from 0x80 up may
  // be.
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) != 0 || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), token_char); }

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Skips blanks from `at`.
void skip_blanks(std::string_view s, std::size_t& at) {
  while (at < s.size() && blank(s[at])) ++at;
}

// Reads a token from `at`; false when there is none.
bool read_token(std::string_view s, std::size_t& at) {
  const std::size_t from = at;
  while (at < s.size() && token_char(s[at])) ++at;
  return at > from;
}

// Reads a quoted string from `at` (its opening quote); false when it does
// not end, or holds a control character.
bool read_quoted(std::string_view s, std::size_t& at) {
  // Steps over the opening quote without looking at it, so the caller must have checked that it is
  // there.
  ++at;
  while (at < s.size()) {
    const auto c = static_cast<unsigned char>(s[at]);
    if (c == '"') {
      ++at;
      return true;
    }
    if (c == '\\') {
      // The byte after a backslash is consumed with it, so an escaped quote does not end the
      // string.
      if (++at >= s.size()) return false;
      const auto escaped = static_cast<unsigned char>(s[at]);
      if (escaped != '\t' && (escaped < 0x20 || escaped == 0x7f)) return false;
    } else if (c != '\t' && (c < 0x20 || c == 0x7f)) {
      return false;
    }
    ++at;
  }
  return false;
}

}  // namespace

std::optional<RequestRefusal> request_coding_refusal(const http::fields& fields, unsigned version) {
  // These views point into `fields`, which must stay unchanged while they are used. Repeated
  // fields add to one list, so the last coding is the last across all of them.
  std::vector<std::string_view> codings;
  for (auto [it, end] = fields.equal_range(http::field::transfer_encoding); it != end; ++it) {
    std::string_view value = it->value();
    while (true) {
      const auto comma = value.find(',');
      // A coding's parameters follow its name.
      const std::string_view element = trimmed(value.substr(0, comma));
      const std::string_view name = trimmed(element.substr(0, element.find(';')));
      // Empty list elements are skipped, so "gzip, , chunked" gives two codings; an element with
      // only parameters, like ";a=b", has an empty name and is refused.
      if (!element.empty() && !is_token(name)) {
        return RequestRefusal{http::status::bad_request, "bad request: a transfer coding that is no name"};
      }
      if (!element.empty()) codings.push_back(name);
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  if (codings.empty()) return std::nullopt;
  if (version < 11) {
    return RequestRefusal{http::status::bad_request, "bad request: a transfer coding in an HTTP/1.0 request"};
  }
  if (!same_name(codings.back(), "chunked")) {
    return RequestRefusal{http::status::bad_request, "bad request: the last transfer coding is not chunked"};
  }
  // With the final chunked taken off, another one left is a repeat, and anything else is a coding
  // to refuse with 501.
  codings.pop_back();
  for (std::string_view c : codings) {
    if (same_name(c, "chunked")) {
      return RequestRefusal{http::status::bad_request, "bad request: chunked given more than once"};
    }
  }
  if (!codings.empty()) {
    return RequestRefusal{http::status::not_implemented,
                          "not implemented: the transfer coding " + std::string(codings.front())};
  }
  return std::nullopt;
}

bool chunk_line_valid(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && std::isxdigit(static_cast<unsigned char>(line[at])) != 0) ++at;
  // At least one hex digit is needed, but the size is not computed here, so its magnitude is not
  // judged.
  if (at == 0) return false;
  for (;;) {
    skip_blanks(line, at);
    if (at == line.size()) return true;
    if (line[at] != ';') return false;
    ++at;
    skip_blanks(line, at);
    if (!read_token(line, at)) return false;
    skip_blanks(line, at);
    // An extension without a value is complete; the loop then expects the end or another
    // semicolon. "1a;x;y=2" passes this way, while "1a;" fails for want of a name.
    if (at == line.size() || line[at] != '=') continue;
    ++at;
    skip_blanks(line, at);
    if (at < line.size() && line[at] == '"' ? !read_quoted(line, at) : !read_token(line, at)) return false;
  }
}

std::size_t chunk_line_view(std::string_view buffered) {
  // The last 2 is the line's own CRLF: 1026 bytes are shown, or 1028 when the line end of the
  // previous chunk comes first.
  return (buffered.starts_with("\r\n") ? 2 : 0) + kChunkLineLimit + 2;
}

std::size_t chunk_framing_view(std::string_view buffered, std::size_t shown, boost::beast::error_code& ec) {
  ec = {};
  // The line end of the chunk before is parsed with the next size line.
  const std::size_t before = buffered.starts_with("\r\n") ? 2 : 0;
  const std::string_view line = buffered.substr(before);
  // No extension holds a CR or a LF: the line is what comes before the first.
  const auto lf = line.find('\n');
  // With neither CR nor LF in yet, the buffered size counts as the length, so an endless line is
  // refused at its 1025th byte instead of being waited for.
  if (std::min(line.find('\r'), std::min(lf, line.size())) > kChunkLineLimit) {
    ec = http::error::bad_chunk_extension;
    return shown;
  }
  // Returning `shown` unchanged tells the caller to wait for more bytes.
  if (lf == std::string_view::npos) return shown;
  // The line has ended: with a CRLF, and a size and extensions before it, or
  // no more that comes would make it a chunk's.
  if (lf == 0 || line[lf - 1] != '\r') {
    ec = http::error::bad_chunk;
    return shown;
  }
  if (!chunk_line_valid(line.substr(0, lf - 1))) {
    ec = http::error::bad_chunk_extension;
    return shown;
  }
  // A whole size line the parser still waits at is the last chunk's: the
  // trailer follows it, parsed once it is whole with its empty line. Its
  // lines end with a CRLF too.
  std::string_view trailer = line.substr(lf + 1);
  // Only the trailer is scanned for bare LFs: bytes after its empty line may belong to a next
  // request. Until that empty line is in, all that came so far is scanned.
  trailer = trailer.substr(0, trailer.starts_with("\r\n") ? 0 : trailer.find("\r\n\r\n"));
  for (auto at = trailer.find('\n'); at != std::string_view::npos; at = trailer.find('\n', at + 1)) {
    if (at == 0 || trailer[at - 1] != '\r') {
      ec = http::error::bad_chunk;
      return shown;
    }
  }
  // After a bare "0" line with no CRLF before it, `lf` is 2 and this is 3 + 4096 + 2 = 4101 bytes.
  const std::size_t whole = before + lf + 1 + kTrailerLimit + 2;
  // The parser has then seen the whole allowance and still wants more, so the trailer is over its
  // limit. With less shown, the caller widens its view to `whole` or waits for bytes.
  if (shown >= whole) ec = http::error::body_limit;
  return whole;
}

}  // namespace corvane::runtime
