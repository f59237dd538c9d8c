#pragma once
// The per-packet work of the two media tasks, apart from their socket and
// their waits: the receive task hands every datagram to `RtpReceivePath`,
// the send task asks `RtpSendPath` for one packet per tick. Each belongs to
// its task; what they share with the rest of the call lives in `SipMedia`.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "audio/resampler.hpp"
#include "telephony/sip/g711.hpp"
#include "telephony/sip/g722.hpp"
#include "telephony/sip/media.hpp"
#include "telephony/sip/rtp.hpp"

namespace corvane::sip {

inline constexpr std::size_t kRtpDatagramMax = 2048;  // longer datagrams are dropped
inline constexpr std::size_t kRtpFrameBytes = 160;    // payload of one 20 ms packet, every codec
inline constexpr std::uint32_t kRtpFrameTicks = 160;  // RTP clock (8 kHz) per packet, every codec
// Comfort noise (RFC 3389), the static payload type of RFC 3551, which
// G.722 calls use too (its RTP clock is 8000 Hz).
inline constexpr std::uint8_t kRtpComfortNoisePt = 13;

// The decoder of the receive path, for one codec, with its conversion to
// 16 kHz.
struct RtpDecoder {
  Codec codec = Codec::pcmu;
  G722Decoder g722;
  engine::audio::AudioResampler to_16k;  // codec rate to 16000 Hz
};

// The encoder of the send path, for one codec.
struct RtpEncoder {
  Codec codec = Codec::pcmu;
  G722Encoder g722;
};

// How long packets wait behind a missing number once nothing newer comes
// (a talkspurt's end, with no comfort noise after it): longer than the
// three packets the buffer waits for in a running stream, well inside the
// session's grace.
inline constexpr std::chrono::milliseconds kRtpReorderHold{100};

class RtpReceivePath {
 public:
  // One datagram from `from`, received at `now` (the monotonic clock):
  // checked, latched, counted, and posted to the session as a digit or as
  // audio with what its timestamp says of the time before it.
  void on_datagram(SipMedia& media, std::span<const std::uint8_t> datagram, const udp::endpoint& from,
                   runtime::TimePoint now);
  // The time is `now` (the send task's tick): what waits behind a missing
  // number with nothing newer for `kRtpReorderHold` is posted.
  void on_tick(SipMedia& media, runtime::TimePoint now);

 private:
  void decode_and_post(SipMedia& media, const RtpReleased& packet);
  static void post_silent(SipMedia& media);

  // The audio packet posted last: where the caller's stream stands on its
  // own clock. `step`: the timestamp's advance per packet, as the sender
  // keeps it.
  struct Heard {
    std::uint16_t seq = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t step = 0;
  };
  std::optional<Heard> heard_;

  RtpReorder reorder_;
  runtime::TimePoint pushed_at_{};  // when the newest packet reached the buffer
  RtpLatch latch_;
  std::uint32_t moves_ = 0;  // the media's move count last seen
  RtpDigitState digit_;
  std::optional<RtpDecoder> decoder_;
  std::array<std::int16_t, kRtpDatagramMax> narrow_{};  // G.711 samples before the resampler
};

// What one tick produced.
struct RtpTick {
  std::span<const std::uint8_t> packet;  // empty: nothing goes out this tick
  std::optional<udp::endpoint> dest;     // none: the packet is discarded
  bool played_out = false;               // the queued speech ran out on this tick
};

class RtpSendPath {
 public:
  RtpSendPath(std::uint32_t ssrc, std::uint16_t seq, std::uint32_t timestamp)
      : ssrc_(ssrc), seq_(seq), timestamp_(timestamp) {}
  // SSRC, sequence number (its low 15 bits) and timestamp from the
  // operating system's random source.
  static RtpSendPath random();

  // The next 20 ms: queued speech or silence, encoded for the current codec
  // and framed as an RTP packet. The packet stays valid until the next call.
  RtpTick tick(SipMedia& media);

  std::uint32_t ssrc() const { return ssrc_; }
  std::uint16_t seq() const { return seq_; }
  std::uint32_t timestamp() const { return timestamp_; }

 private:
  std::uint32_t ssrc_;
  std::uint16_t seq_;
  std::uint32_t timestamp_;
  bool marker_ = true;
  std::optional<RtpEncoder> encoder_;
  std::array<std::int16_t, 320> frame_{};
  std::array<std::uint8_t, kRtpFrameBytes> payload_{};
  std::array<std::uint8_t, kRtpHeaderBytes + kRtpFrameBytes> packet_{};
};

}  // namespace corvane::sip
