#pragma once
// The call leg of a Twilio media-stream call as the call engine sees it:
// agent audio goes out as 8 kHz mu-law media messages in chunks of at most
// 200 ms, each batch followed by a numbered mark ("a1", "a2", …) whose
// return tells the session that everything sent so far has been heard.
// Every outgoing frame goes through one writer queue, so frames leave in
// the order they were queued, whichever task queued them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "db/lock.hpp"
#include "audio/resampler.hpp"
#include "engine/hooks/hooks.hpp"
#include "providers/http/client.hpp"
#include "runtime/channel.hpp"
#include "runtime/notify.hpp"
#include "secrets/vault.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::telephony {

// One frame for the stream's writer: a text message, or the close frame
// (no code, no reason) after which the writer ends.
struct StreamOut {
  enum class Kind : std::uint8_t { text, close };
  Kind kind = Kind::text;
  std::string text;
};
using StreamOutSender = runtime::Sender<StreamOut>;

// The chunk size of outgoing audio: 200 ms of 8 kHz mu-law.
inline constexpr std::size_t kStreamChunkBytes = 1600;
// How long `end` waits for the "end" mark before it closes the socket.
inline constexpr auto kStreamEndWait = std::chrono::seconds(10);

// The outgoing messages, compact, keys in byte order.
std::string twilio_stream_media_text(std::string_view stream_sid, std::string_view payload_b64);
std::string twilio_stream_mark_text(std::string_view stream_sid, std::string_view name);
std::string twilio_stream_clear_text(std::string_view stream_sid);

// What `end` and `transfer` need to reach Twilio's REST interface: the
// account is read from the store when it is used, not when the stream opens.
struct CarrierAccess {
  std::shared_ptr<db::DbLock> db;
  SecretVault vault;
  HttpClient http;
  runtime::Runtime* rt = nullptr;
};

// Signalled when the "end" mark comes back or the stream ends; a wait that
// starts after the signal returns at once.
class StreamEndSignal {
 public:
  void signal();
  bool signalled() const { return done_.load(std::memory_order_acquire); }
  // True when signalled, false when `limit` passed first.
  boost::asio::awaitable<bool> wait_for(runtime::Clock& clock, runtime::Duration limit);

 private:
  std::atomic<bool> done_{false};
  runtime::Notify notify_;
};

class TwilioStreamTransport final : public engine::CallTransport {
 public:
  TwilioStreamTransport(std::string stream_sid, std::string call_sid, StreamOutSender out, CarrierAccess access,
                        std::shared_ptr<StreamEndSignal> end_signal, std::shared_ptr<std::atomic<bool>> stopped);

  void send_audio(std::span<const std::int16_t> samples) override;
  void clear() override;
  void mark(std::string_view label) override;
  void end(CallStatus status, std::string_view note) override;
  bool can_transfer() const override { return true; }
  boost::asio::awaitable<Status> transfer(std::string target) override;

  const std::string& stream_sid() const { return stream_sid_; }
  const std::string& call_sid() const { return call_sid_; }
  // The number of the newest "a" mark (0 before any audio).
  std::uint64_t mark_counter() const { return marks_.load(std::memory_order_acquire); }

  // Queues one text frame for the writer.
  void queue_text(std::string text);

 private:

  const std::string stream_sid_;
  const std::string call_sid_;
  StreamOutSender out_;
  CarrierAccess access_;
  std::shared_ptr<StreamEndSignal> end_signal_;
  std::shared_ptr<std::atomic<bool>> stopped_;
  std::mutex resampler_mu_;
  engine::audio::AudioResampler resampler_;  // 16 kHz → 8 kHz, kept across calls
  std::atomic<std::uint64_t> marks_{0};
  std::string encoded_;  // scratch of send_audio, under resampler_mu_
};

// Queues a mark of that name.
void twilio_stream_send_mark(TwilioStreamTransport& transport, std::string_view name);

// The end of a carrier call that the session ended: when `wait` is set,
// waits for the end signal (at most kStreamEndWait on the runtime's clock);
// then queues the close frame; then, when Twilio has not stopped the stream
// and the call SID is a call's, completes the call over REST (a failure is
// logged at debug level only).
boost::asio::awaitable<void> twilio_stream_end(std::string call_sid, CarrierAccess access, StreamOutSender out,
                                               std::shared_ptr<StreamEndSignal> end_signal,
                                               std::shared_ptr<std::atomic<bool>> stopped, bool wait);

}  // namespace corvane::telephony
