#pragma once
// The Twilio media stream: GET /twilio/stream upgrades to the websocket
// Twilio opens after a Connect answer. The stream redeems its one-time
// token (sent in the start message) at the live-call registry, attaches a
// TwilioStreamTransport to the waiting session, hands the caller's audio to
// it as 16 kHz frames, and tells it about played marks, keypad digits and
// the end of the stream.
//
// Session messages: attach → MediaStarted, audio → Audio, the newest "a"
// mark back → Mark, a digit → Dtmf, the stream ended after `stop` →
// CallerHangup, ended without it → RemoteEnd(connection_lost, or calls_off
// while answering is off).
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "engine/session/session.hpp"
#include "telephony/routes/stream_transport.hpp"

namespace corvane {
struct AppState;
}

namespace corvane::telephony {

inline constexpr std::string_view kStreamPath = "/twilio/stream";
// How long a new socket may take to send its start message.
inline constexpr auto kStreamStartWait = std::chrono::seconds(10);
// Messages from Twilio are capped at this size.
inline constexpr std::size_t kStreamMessageLimit = 256 * 1024;

struct TwilioStreamStart {
  std::string stream_sid;
  std::string call_sid;  // empty when the start carried none
  std::string token;
};

// One text frame read while waiting for the start: skip it ("connected"),
// the start, or the end of the wait (anything else).
struct StartFrame {
  enum class Kind : std::uint8_t { skip, start, refuse };
  Kind kind = Kind::refuse;
  TwilioStreamStart start;
};
StartFrame twilio_stream_start_frame(std::string_view text);

// What one frame after the start does to the stream.
struct StreamContext {
  TwilioStreamTransport& transport;
  engine::audio::AudioResampler& incoming;  // 8 kHz → 16 kHz
  StreamEndSignal& end_signal;
  std::function<void(engine::TransportMessage)> post;  // to the session; failures ignored
};
// False when the frame was `stop` (the stream is over).
bool twilio_stream_message(StreamContext& ctx, std::string_view text);

using StreamSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// Anyone can open the stream route through the public address, and a socket
// is held until its start message (kStreamStartWait): the sockets waiting
// for theirs are capped per source and in all. A place is held from the
// upgrade until the start has been read (or the socket ends).
inline constexpr std::size_t kStreamWaitsPerSource = 8;
inline constexpr std::size_t kStreamWaitsMax = 64;

class StreamWaitSlot {
 public:
  StreamWaitSlot() = default;
  StreamWaitSlot(StreamWaitSlot&& other) noexcept : source_(std::move(other.source_)), held_(std::exchange(other.held_, false)) {}
  StreamWaitSlot& operator=(StreamWaitSlot&& other) noexcept;
  StreamWaitSlot(const StreamWaitSlot&) = delete;
  StreamWaitSlot& operator=(const StreamWaitSlot&) = delete;
  ~StreamWaitSlot() { release(); }
  void release();

  // A place for a socket from `source`; none when that source, or all of
  // them, already fill theirs.
  static std::optional<StreamWaitSlot> take(std::string source);
  // The sockets waiting now (tests).
  static std::size_t waiting();
  // Where the socket came from ("?" for a place not taken).
  const std::string& source() const { return source_; }

 private:
  std::string source_ = "?";
  bool held_ = false;
};

// The stream task on an accepted socket (its executor a strand): start,
// token, attach, messages, wind-down. Needs the state's registry, database,
// vault and HTTP client; `rt` runs the end and REST tasks and gives the clock.
// `start_wait` is let go once the start has been read.
boost::asio::awaitable<void> twilio_media_stream_run(std::shared_ptr<StreamSocket> ws, std::shared_ptr<AppState> state,
                                                     runtime::Runtime* rt, StreamWaitSlot start_wait = {});

}  // namespace corvane::telephony
