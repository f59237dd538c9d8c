#pragma once
// How both listeners read a request within bounds, and what one whose
// framing they cannot take is answered before its connection closes.
//
// Every byte buffered for a request has a bound: the head has its limit,
// the connection's buffer a maximum (a head and a body), and a chunked
// body's framing, which Beast keeps whole in the buffer until it can parse
// it, a small limit of its own: a chunk's size line with its extensions,
// and the trailer after the last chunk.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/status.hpp>

namespace corvane::runtime {

// A chunk's size line with its extensions (a client writes a few bytes).
inline constexpr std::size_t kChunkLineLimit = 1024;
// The fields after the last chunk (a client sends none, or a checksum).
inline constexpr std::size_t kTrailerLimit = 4 * 1024;
// What one read from the socket takes at most.
inline constexpr std::size_t kRequestReadPiece = 64 * 1024;

struct RequestRefusal {
  boost::beast::http::status status;
  std::string text;
};

// The answer to a request that could not be read, from the error of its
// reading: 431 for a head over its limit, 413 for a body (or its trailer)
// over its own, 400 for any other fault of its framing (a Content-Length
// that is no number, two that differ, one beside chunked, a bad chunk).
// None when the peer went (the end of its stream, a reset, a deadline):
// no answer would reach it.
std::optional<RequestRefusal> request_refusal(const boost::beast::error_code& ec, bool head_done);

// A request names its Host once, and HTTP/1.1 asks that it does: the
// refusal of one that names none or several.
std::optional<RequestRefusal> request_host_refusal(const boost::beast::http::fields& fields, unsigned version);

// The transfer codings of a request, as RFC 9112 frames a body by them: a
// body whose last coding is not chunked has no length a listener can tell
// (400: what follows it could be read as another request), nor does one sent
// by an HTTP/1.0 client, which knows no transfer coding (400); chunked given
// twice is 400; a coding before chunked that is not implemented here (none
// is: gzip, deflate, an unknown one) is 501. Each closes the connection.
std::optional<RequestRefusal> request_coding_refusal(const boost::beast::http::fields& fields, unsigned version);

// A chunked body's parser is shown a piece of framing at a time: a size
// line and its line ends at first. When it waits for more with `buffered`
// left, `shown` of it shown: how much to show it next (more once the last
// chunk's line is in, as its trailer follows; the same to wait for more
// bytes), or in `ec` the error once the piece is over its limit or cannot be
// a chunk's framing, found as soon as its line has ended: bad_chunk for a
// line ended by a bare LF (in the trailer too), bad_chunk_extension for a
// size line over kChunkLineLimit or one that is no size and extensions (an
// unterminated quoted value, say), body_limit for a trailer over
// kTrailerLimit.
std::size_t chunk_framing_view(std::string_view buffered, std::size_t shown, boost::beast::error_code& ec);
// Whether `line` (a chunk's size line without its CRLF) is a size in hex
// and extensions: `;name`, `;name=token` or `;name="quoted"`, with blanks
// around `;` and `=`.
bool chunk_line_valid(std::string_view line);
// What is shown of `buffered` at first: a size line (and the line end of
// the chunk before it) at its limit with its own line end.
std::size_t chunk_line_view(std::string_view buffered);

// Reads the body of one request whose head is in, a step at a time.
class RequestBodyReader {
 public:
  // Parses what `buffer` holds, else reads one piece from `stream` (at
  // most kRequestReadPiece, never past the buffer's maximum:
  // buffer_overflow) and parses it. The caller goes on until `parser` is
  // done or an error comes; the end of the stream before that is
  // partial_message.
  template <class Stream, bool isRequest>
  boost::asio::awaitable<boost::beast::error_code> read_some(Stream& stream, boost::beast::flat_buffer& buffer,
                                                             boost::beast::http::basic_parser<isRequest>& parser) {
    namespace http = boost::beast::http;
    boost::beast::error_code ec;
    if (parser.is_done() || parse(buffer, parser, ec)) co_return ec;
    const std::size_t room = std::min(kRequestReadPiece, buffer.max_size() - buffer.size());
    if (room == 0) co_return http::error::buffer_overflow;
    auto [rec, n] =
        co_await stream.async_read_some(buffer.prepare(room), boost::asio::as_tuple(boost::asio::use_awaitable));
    buffer.commit(n);
    if (rec == boost::asio::error::eof) co_return http::error::partial_message;
    if (rec) co_return rec;
    parse(buffer, parser, ec);
    co_return ec;
  }

 private:
  // True when the parser moved on or failed (`ec` says which).
  template <bool isRequest>
  bool parse(boost::beast::flat_buffer& buffer, boost::beast::http::basic_parser<isRequest>& parser,
             boost::beast::error_code& ec) {
    namespace http = boost::beast::http;
    // One piece at a time: each is judged by its own limit, whatever else
    // came with it.
    parser.eager(false);
    bool moved = false;
    while (buffer.size() > 0 && !parser.is_done()) {
      const auto* data = static_cast<const char*>(buffer.data().data());
      const std::string_view buffered(data, buffer.size());
      const std::size_t view = parser.chunked() ? std::max(view_, chunk_line_view(buffered)) : buffer.size();
      const std::size_t shown = std::min(buffer.size(), view);
      const std::size_t used = parser.put(boost::asio::const_buffer(data, shown), ec);
      buffer.consume(used);
      if (used > 0) {
        moved = true;
        view_ = 0;
      }
      if (ec != http::error::need_more) {
        if (ec) return true;
        if (used == 0) break;
        continue;
      }
      ec = {};
      if (used > 0) continue;
      // Never shown less of a piece than before: the parser goes on from
      // where it looked last.
      const std::size_t next = chunk_framing_view(buffered, shown, ec);
      if (ec) return true;
      if (next <= view) break;
      view_ = next;
    }
    return moved;
  }

  std::size_t view_ = 0;  // what a piece that needs more than a size line was shown (0: none)
};

}  // namespace corvane::runtime
