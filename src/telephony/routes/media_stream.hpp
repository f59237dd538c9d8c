#pragma once
// The Twilio media stream: GET /twilio/stream/{key} (the call's own
// address, stream_keys.hpp; /twilio/stream alone from older answers)
// upgrades to the websocket Twilio opens after a Connect answer. The stream redeems its one-time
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
#include <chrono>
#include <cstdint>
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
#include "runtime/clock.hpp"
#include "server/upgrade_seat.hpp"
#include "telephony/arrival_gaps.hpp"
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

// The caller's audio by the media messages' own clock (`media.timestamp`,
// milliseconds from the stream's start): frames whose timestamps follow on
// were held by the network at worst, however late they came; a leap ahead
// is audio the carrier never sent us.
struct StreamTimeline {
  std::optional<std::uint64_t> next_ms;  // where the next frame should begin
  std::uint64_t last_frame_ms = 0;       // how long the frame before lasts
  std::uint64_t frames = 0;
  std::uint64_t lost_ms = 0;
};

// What one frame after the start does to the stream.
struct StreamContext {
  TwilioStreamTransport& transport;
  engine::audio::AudioResampler& incoming;  // 8 kHz → 16 kHz
  StreamEndSignal& end_signal;
  std::function<void(engine::TransportMessage)> post;  // to the session; failures ignored
  runtime::Clock* clock = nullptr;  // when frames arrive; none: not counted
  StreamTimeline timeline{};
  ArrivalGaps gaps{};
};
// The stream's network line, at its end.
std::string twilio_stream_network_text(const StreamContext& ctx);
// False when the frame was `stop` (the stream is over).
bool twilio_stream_message(StreamContext& ctx, std::string_view text);

using StreamSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// Anyone can open the stream route through the public address, and a socket
// is held until its start message (kStreamStartWait): the sockets waiting
// for theirs are capped per source and in all. A call's own upgrade, signed
// by the carrier, is past the caps (older set-ups may not sign, and a
// signature replayed is no call's own: those wait under them). At a full cap, the oldest waiting socket of that source, or of
// all, is closed to make room once it has waited kStreamWaitGrace (longer
// than the carrier needs to send its start); while every one is younger,
// the new socket gets a short place instead (kStreamShortStartWait, which
// a carrier's start, sent with the opening, meets), and past
// kStreamShortWaitsMax of those the oldest short one is closed for it. A
// place is held from the opening until the start has been read (or its
// wait is cut).
inline constexpr std::size_t kStreamWaitsPerSource = 8;
inline constexpr std::size_t kStreamWaitsMax = 64;
inline constexpr auto kStreamWaitGrace = std::chrono::seconds(2);
inline constexpr auto kStreamShortStartWait = std::chrono::milliseconds(250);
inline constexpr std::size_t kStreamShortWaitsMax = 128;
// A stream refused before it streams (no start, a bad token, no room) is
// closed at once, its peer's answer to the close waited for this long at
// most (the same limit holds for a close its peer begins meanwhile): a peer
// that never answers holds no server connection for longer.
inline constexpr auto kStreamRefusedCloseWait = std::chrono::milliseconds(250);

class StreamWaitSlot {
 public:
  enum class Kind : std::uint8_t { none, place, short_place };

  StreamWaitSlot() = default;
  StreamWaitSlot(StreamWaitSlot&& other) noexcept
      : source_(std::move(other.source_)), id_(std::exchange(other.id_, 0)), kind_(std::exchange(other.kind_, Kind::none)) {}
  StreamWaitSlot& operator=(StreamWaitSlot&& other) noexcept;
  StreamWaitSlot(const StreamWaitSlot&) = delete;
  StreamWaitSlot& operator=(const StreamWaitSlot&) = delete;
  ~StreamWaitSlot() { release(); }
  void release();

  // A place for a socket from `source` opened at `now`. When that source,
  // or all of them, already fill theirs, the oldest waiting socket of the
  // source (or of all) is let go, when it has waited kStreamWaitGrace, and
  // its `on_evict` called (outside the lock; it must only post work to its
  // socket); else a short place (kind() says which), the oldest short one
  // let go the same way when they are all taken.
  static StreamWaitSlot take(std::string source, runtime::TimePoint now, std::function<void()> on_evict);
  // The sockets waiting now in places and in short places (tests).
  static std::size_t waiting();
  static std::size_t waiting_short();
  Kind kind() const { return kind_; }
  // Where the socket came from.
  const std::string& source() const { return source_; }

 private:
  std::string source_ = "?";
  std::uint64_t id_ = 0;  // 0: no place held
  Kind kind_ = Kind::none;
};

// The stream task on an accepted socket (its executor a strand): start,
// token, attach, messages, wind-down. Needs the state's registry, database,
// vault and HTTP client; `rt` runs the end and REST tasks and gives the clock.
// `source` names where the socket came from (its place among the waiting
// sockets, and the refusal lines); `carrier_signed`: its upgrade is its
// call's own, signed by the carrier, so it waits for its start past the
// caps. `seat`: the socket's place at its listener, kept once the socket
// has a place here (a signed one at once), given up as a refused socket
// closes; the listener may reset it from then on. A listener without room
// for another kept socket has it refused.
boost::asio::awaitable<void> twilio_media_stream_run(std::shared_ptr<StreamSocket> ws, std::shared_ptr<AppState> state,
                                                     runtime::Runtime* rt, std::string source = "?",
                                                     bool carrier_signed = false, server::UpgradeSeat seat = {});

}  // namespace corvane::telephony
