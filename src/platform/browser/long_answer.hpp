#pragma once
// How the bridge writes an answer that may be long (a long call's
// recording, a download) to a reader that may be slow.
#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/write.hpp>

namespace corvane::shell {

// How often a long answer's reader is looked at.
inline constexpr std::chrono::milliseconds kTakenLook{250};

// Watches whether the reader of an answer takes its bytes: the bytes that
// wait in the socket's send queue going down, or a piece of the answer
// handed to the system. Past `write_time` with neither, or past
// `whole_time` from its start however it moves, the connection is closed
// at once (the answer's bytes still queued are dropped).
// Linux wakes a writer only once a good part of a full send buffer is free
// (about 1.3 MB of 3.9 on loopback): a reader slower than that part a write
// time still takes its bytes all along. Used on the socket's executor.
class TakenWatch : public std::enable_shared_from_this<TakenWatch> {
 public:
  TakenWatch(boost::asio::ip::tcp::socket& socket, std::chrono::steady_clock::duration write_time,
             std::chrono::steady_clock::duration whole_time);
  void start();
  // A piece went out.
  void wrote() { wrote_ = true; }
  // The answer ended: the socket is no longer looked at.
  void stop();

 private:
  void look();

  boost::asio::ip::tcp::socket& socket_;
  const std::chrono::steady_clock::duration write_time_;
  const std::chrono::steady_clock::duration whole_time_;
  boost::asio::steady_timer timer_;
  std::chrono::steady_clock::time_point began_;
  std::chrono::steady_clock::time_point taken_;  // when the reader last took bytes
  long queued_ = -1;                             // the send queue when last looked at
  bool wrote_ = false;
  bool stopped_ = false;
};

// Writes an answer through `moving` (a layer over `stream`) in pieces
// while its reader takes its bytes (TakenWatch): a large answer to a slow
// reader (a long call's recording) takes as long as it needs down to
// `floor_rate` bytes a second on the whole (its write time and its length
// at that rate); a client that stops reading is cut off within
// `write_time`.
template <class Stream, class Serializer>
boost::asio::awaitable<boost::beast::error_code> write_moving(boost::beast::tcp_stream& stream, Stream& moving,
                                                              Serializer& sr,
                                                              std::chrono::steady_clock::duration write_time,
                                                              std::uint64_t floor_rate) {
  boost::beast::error_code ec;
  stream.expires_never();
  // An answer of no announced length (chunked) has only the write time.
  const auto length = sr.get().payload_size();
  const auto whole_time =
      length && floor_rate > 0
          ? write_time + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(static_cast<double>(*length) / static_cast<double>(floor_rate)))
          : std::chrono::steady_clock::duration::max();
  auto watch = std::make_shared<TakenWatch>(stream.socket(), write_time, whole_time);
  watch->start();
  while (!ec && !sr.is_done()) {
    auto [pec, pn] = co_await boost::beast::http::async_write_some(
        moving, sr, boost::asio::as_tuple(boost::asio::use_awaitable));
    if (pn > 0) watch->wrote();
    ec = pec;
  }
  watch->stop();
  co_return ec;
}

}  // namespace corvane::shell
