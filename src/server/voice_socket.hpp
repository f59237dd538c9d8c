#pragma once
// The browser voice test's websocket: GET /local/voice?token=… joins the
// browser's microphone and speakers to the test's call session.
//
// Browser to application: binary messages of 16-bit little-endian mono PCM
// at 16 kHz (whole samples go to the session as audio; an odd last byte is
// dropped, a message without a whole sample ignored); text
// {"type":"playback_done"} (all agent audio so far was played) and
// {"type":"stop"} (the user ends the test; other fields are ignored), read
// as the VoiceClientMessage record; anything else is ignored.
// Application to browser: {"type":"ready","call_id":…} first, agent audio
// as binary messages, {"type":"clear"} when the agent is interrupted,
// {"type":"ended","status":…,"error":…} and a close frame without a code at
// the end.
//
// The outgoing queue has no limit, so a slow browser never holds the
// engine's audio back; one writer task sends it frame by frame. On the
// session's call loop the agent's audio skips the queue while nothing waits
// in it: the frame goes to the kernel at once, in one non-blocking write.
// After the handshake the socket's frames are read and written here
// (server/ws_frames.hpp), from one reused buffer.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/hooks/hooks.hpp"
#include "i18n/text.hpp"
#include "runtime/channel.hpp"
#include "server/routes.hpp"

namespace corvane::server {

inline constexpr std::string_view kVoicePath = "/local/voice";
// The body of the 401 answer (the same in every language).
extern const char* const kVoiceTokenRefused;
extern const i18n::Text kVoiceSessionEnded;
// Websocket messages from the browser are capped at this size.
inline constexpr std::size_t kVoiceMessageLimit = 1024 * 1024;

// One message of the outgoing queue: a frame as it goes on the wire.
// `close` is the last frame; `flush` carries nothing and only wakes the
// writer to send what the kernel left of a frame written at once.
struct VoiceOutMessage {
  enum class Kind : std::uint8_t { frame, close, flush };
  Kind kind = Kind::frame;
  std::string bytes;
};
using VoiceOutSender = runtime::Sender<VoiceOutMessage>;

std::string voice_ready_text(std::string_view call_id);
std::string voice_ended_text(CallStatus status, std::optional<std::string_view> error);

// The socket's sending side (voice_socket.cpp).
class VoiceLine;

// The call's transport for a browser test: everything it is asked goes to
// the socket's outgoing queue (dropped once the socket is gone), the
// agent's audio straight to the socket when `line` allows it. It cannot
// transfer: `transfer` fails at once with `invalid_input`.
class BrowserVoiceTransport final : public engine::CallTransport {
 public:
  explicit BrowserVoiceTransport(VoiceOutSender tx, const std::shared_ptr<VoiceLine>& line = nullptr);
  void send_audio(std::span<const std::int16_t> samples) override;
  void clear() override;
  // `note` empty: `error` null.
  void end(CallStatus status, std::string_view note) override;
  bool can_transfer() const override { return false; }
  boost::asio::awaitable<Status> transfer(std::string target) override;

 private:
  void queue(VoiceOutMessage m);

  VoiceOutSender tx_;
  std::weak_ptr<VoiceLine> line_;
  std::string frame_;  // the frame being built on the call loop, reused
};

// The upgrade route: 401 with kVoiceTokenRefused unless the token redeems
// an entry of the live-call registry; then the socket runs until the
// browser closes, vanishes or the session's end has been written.
boost::asio::awaitable<void> local_voice_upgrade(const RouterState& state, boost::beast::tcp_stream stream,
                                                 HttpRequest request);

}  // namespace corvane::server
