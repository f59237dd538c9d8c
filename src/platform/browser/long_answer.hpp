#pragma once
// How the bridge writes an answer that may be long (a long call's
// recording, a download) to a reader that may be slow.
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/write.hpp>

namespace corvane::shell {

// Writes an answer through `moving` (a layer over `stream`) in pieces,
// each within `write_time`: a large answer to a slow reader (a long
// call's recording) takes as long as it needs while it keeps moving; a
// client that stops reading is cut off.
template <class Stream, class Serializer>
boost::asio::awaitable<boost::beast::error_code> write_moving(boost::beast::tcp_stream& stream, Stream& moving,
                                                              Serializer& sr,
                                                              std::chrono::steady_clock::duration write_time) {
  boost::beast::error_code ec;
  while (!ec && !sr.is_done()) {
    stream.expires_after(write_time);
    auto [pec, pn] = co_await boost::beast::http::async_write_some(
        moving, sr, boost::asio::as_tuple(boost::asio::use_awaitable));
    ec = pec;
  }
  co_return ec;
}

}  // namespace corvane::shell
