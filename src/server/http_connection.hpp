#pragma once
// One accepted connection of the local server: requests read one after the
// other (keep-alive), each checked and handed to its route.
//
// Limits: a request head of at most 8 KiB (431), a body of at most 64 KiB
// (413), a chunk's size line and a trailer within the small limits of
// runtime/request_framing.hpp, no more buffered than a head and a body at
// once (each refused past its limit, the rest left unread); a framing
// fault (a bad or second Content-Length, one beside chunked, a bad chunk,
// no Host or two, a transfer coding that does not end with chunked or comes
// from an HTTP/1.0 client) gets 400, a transfer coding not implemented here
// 501; 30 s to receive a head, 10 s to receive a body and 10 s to write
// an answer (the connection is then closed). Only a form route takes a
// body: any other request that announces one gets 413 before a byte of it
// is read, so a client cannot hold a connection by sending it slowly. A
// route's refusals come before its handler: 404 (no route), 405 (wrong
// method), 403 with an empty body (an interface route reached from
// outside), 426 (an upgrade route without a websocket upgrade), 415 and
// 422 (forms).
#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "runtime/clock.hpp"
#include "runtime/listener_room.hpp"
#include "server/routes.hpp"
#include "server/upgrade_seat.hpp"
#include "server/vouch_share.hpp"

namespace corvane::server {

inline constexpr std::size_t kRequestHeadLimit = 8 * 1024;
inline constexpr std::size_t kRequestBodyLimit = 64 * 1024;
// The most a connection's buffer holds: a whole head and a whole body.
inline constexpr std::size_t kRequestBufferLimit = kRequestHeadLimit + kRequestBodyLimit;
inline constexpr std::chrono::steady_clock::duration kRequestReadTime = std::chrono::seconds(30);
inline constexpr std::chrono::steady_clock::duration kRequestBodyTime = std::chrono::seconds(10);
inline constexpr std::chrono::steady_clock::duration kResponseWriteTime = std::chrono::seconds(10);

// How long each part of an exchange may take.
struct ConnectionTimes {
  std::chrono::steady_clock::duration head = kRequestReadTime;    // a request's head, from when it is awaited
  std::chrono::steady_clock::duration body = kRequestBodyTime;    // its body, from the end of the head
  std::chrono::steady_clock::duration write = kResponseWriteTime;  // the answer, from its first byte
};

class HttpConnection {
 public:
  // `clock`: what the connection's progress is stamped with (the listener
  // judges it by the same clock); `freed`: signalled whenever it becomes
  // one the listener may close at once.
  // `share`: the places its listener lets upgraded sockets keep (none: no
  // limit); `vouches`: what vouches for a connection between requests
  // (none: nothing does).
  explicit HttpConnection(boost::beast::tcp_stream stream, ConnectionTimes times = {},
                          runtime::Clock& clock = runtime::system_clock(), runtime::Notify* freed = nullptr,
                          std::shared_ptr<UpgradeShare> share = nullptr, std::shared_ptr<VouchShare> vouches = nullptr);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;
  // `read_time`: how long a request's head may take.
  HttpConnection(boost::beast::tcp_stream stream, std::chrono::steady_clock::duration read_time)
      : HttpConnection(std::move(stream), ConnectionTimes{.head = read_time}) {}

  // Serves until the peer or a refusal closes the connection, an upgrade
  // takes it over, or `stopping` is seen between two requests.
  boost::asio::awaitable<void> serve(std::shared_ptr<const Router> router, std::shared_ptr<const std::atomic<bool>> stopping);

  // Closes the connection when it waits between two requests; one with a
  // request in progress finishes it first. Run on the connection's strand.
  void close_if_idle();
  // Closes a connection its listener took to make room
  // (progress().take_for_room()), an upgraded one through its seat. Run on
  // the connection's strand.
  void close_for_room();
  // Its listener places it, before it is served. Its time held counts from
  // then, not from its accept (it may have waited its turn); one that has
  // sent nothing yet is judged from then on as a connection awaiting its
  // first request (kRoomFirstBytes to send it), not as one its loop has yet
  // to look at, so that the listener's judgement does not hang on how soon
  // that loop runs. Only the listener calls it, before it is served.
  void placed();
  // Given a place over its room's (runtime::kRoomAnsweredOver): its answer
  // ends the connection, so the place is free again once it is written.
  // Only the listener calls it, before it is served.
  void answer_once() { answer_once_ = true; }
  // Its socket holds a whole request already, not read yet
  // (runtime::room_whole_request_waits). Only the listener calls it, before
  // it is served.
  bool whole_request_waits() { return runtime::room_whole_request_waits(stream_.socket().native_handle()); }
  // While it waits its turn: `then` runs on its strand once bytes wait to
  // be read (at once if they do already), or with an error once it closes.
  // Only the listener calls it, before it is served.
  template <class Handler>
  void when_bytes_come(Handler then) {
    stream_.socket().async_wait(boost::asio::socket_base::wait_read, std::move(then));
  }
  // It waits its turn in its listener's queue: the listener's own mark,
  // set and cleared under its lock, read from any thread.
  std::atomic<bool> queued{false};
  // Waiting between two requests (or for the first), read from any thread.
  bool idle() const { return idle_.load(std::memory_order_relaxed) && !upgraded_.load(std::memory_order_relaxed); }
  // What it is doing, for a full listener to judge (from any thread).
  runtime::ConnectionProgress& progress() { return progress_; }
  boost::asio::any_io_executor executor() { return stream_.get_executor(); }

 private:
  struct ReadWatch;
  static void watch(std::shared_ptr<ReadWatch> w);
  // After an answer: whether it vouches for the connection until its next.
  // `signed_as`: what the form's signer signed, empty for any other request.
  void vouch(bool accepted, std::string_view signed_as);

  boost::beast::tcp_stream stream_;
  std::shared_ptr<ReadWatch> watch_;
  runtime::ConnectionProgress progress_;
  std::shared_ptr<UpgradeShare> share_;
  std::shared_ptr<VouchShare> vouches_;
  bool vouched_ = false;  // holds one of vouches_'s places; the connection's strand only
  std::shared_ptr<UpgradeSeat::State> seat_;  // once upgraded; the connection's strand only
  std::atomic<bool> idle_{true};
  std::atomic<bool> upgraded_{false};
  bool answer_once_ = false;  // set before it is served
};

}  // namespace corvane::server
