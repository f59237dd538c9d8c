#pragma once
// The media object of one answered SIP call: one UDP socket carrying RTP
// both ways, and two tasks on a call loop.
//   receive: header checks, symmetric RTP (the latch), RFC 4733 digits, the
//     reorder buffer, G.711/G.722 decoding to 16 kHz, each released packet
//     posted to the session as one `transport::Audio`, a digit as
//     `transport::Dtmf`;
//   send: one packet every 20 ms, the next 20 ms of queued speech or
//     silence, the marker bit on the first packet only; when the queued
//     speech has gone out, the played-out signal wakes its waiters and the
//     session gets `transport::Mark`.
// The engine side is 16 kHz 16-bit mono both ways.
//
// Life: `sip_media_start` builds the object and starts both tasks; firing
// `cancel` ends them at their next wait. The object stays readable (and
// `sip_media_push` still queues) after that, but nothing is sent.
//
// Locks: the outgoing state, the parameters and the send destination have
// one lock each, held for a short copy or change, never two at once and
// never across a wait.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "audio/resampler.hpp"
#include "models/enums.hpp"
#include "runtime/cancel_token.hpp"
#include "runtime/clock.hpp"
#include "runtime/notify.hpp"
#include "runtime/task.hpp"
#include "telephony/sip/rtp.hpp"

namespace corvane::engine {
class SessionInbox;
}
namespace corvane::runtime {
class Runtime;
}

namespace corvane::sip {

using boost::asio::ip::udp;

class RtpReceivePath;

// 8000 Hz for PCMU and PCMA, 16000 Hz for G.722.
std::uint32_t codec_rate(Codec codec);
// Samples of one 20 ms frame at the codec rate: 160, or 320 for G.722.
std::size_t codec_frame_samples(Codec codec);

// The far end's media description, from its SDP offer (replaced whole on a
// re-offer).
struct SipMediaParams {
  // The offer's connection address and audio port; none when the offer gave
  // no usable address. Without one, or with an unspecified address or port
  // 0, nothing is sent until the first packet received sets the destination.
  std::optional<udp::endpoint> remote;
  bool telephone_event = false;       // telephone-event/8000 offered
  std::uint8_t telephone_event_pt = 0;
  bool rfc4733 = false;               // RFC 4733 digits accepted
  Codec codec = Codec::pcmu;
  std::uint8_t audio_pt = 0;          // the chosen codec's payload type
  // False while our side of the session is recvonly or inactive, or while
  // a re-offer's address is 0.0.0.0 (the far end put us on hold): the ticks
  // go on, no packet is sent.
  bool send = true;
  // Where the dialog's requests come from (the INVITE, then the re-offer
  // that moved the media): after a move, a stream from this IP is the
  // phone's.
  std::optional<boost::asio::ip::address> signalling;
};

// 16-bit samples waiting to be sent, at the codec rate. Taking from the
// front moves a read index; the storage is compacted only once the read
// part outgrows the rest, so steady use allocates nothing.
class SampleQueue {
 public:
  std::size_t size() const { return buf_.size() - head_; }
  bool empty() const { return size() == 0; }
  void append(std::span<const std::int16_t> samples);
  // Moves up to out.size() samples into `out`; returns how many.
  std::size_t take(std::span<std::int16_t> out);
  void clear() {
    buf_.clear();
    head_ = 0;
  }

 private:
  std::vector<std::int16_t> buf_;
  std::size_t head_ = 0;
};

struct SipMedia {
  SipMedia(udp::socket s, runtime::Clock& c) : socket(std::move(s)), clock(c) {}
  SipMedia(const SipMedia&) = delete;
  SipMedia& operator=(const SipMedia&) = delete;
  ~SipMedia();

  udp::socket socket;  // the receive task reads it, the send task writes it
  runtime::Clock& clock;
  runtime::CancelToken cancel;  // fired: both tasks end
  runtime::Notify played_out;   // woken (notify_all) when the queued speech has gone out
  // When the queued speech last went out, on `clock` (its time since epoch).
  std::atomic<runtime::Duration::rep> played_out_at{0};
  std::shared_ptr<engine::SessionInbox> session;

  struct Outgoing {
    SampleQueue queue;                     // at the codec rate
    engine::audio::AudioResampler resampler;  // 16000 Hz to the codec rate
    bool audio_queued = false;             // speech queued since the queue last ran empty
    Codec codec = Codec::pcmu;
  };
  std::mutex out_mu;
  Outgoing out;

  std::mutex params_mu;
  SipMediaParams params;

  std::mutex dest_mu;
  std::optional<udp::endpoint> dest;  // where packets go; starts as the offer's address

  std::atomic<bool> latched{false};  // the destination follows a received source
  // Re-offers that moved the media to a new address: the receive path
  // restarts its latch and stream state when the count changes.
  std::atomic<std::uint32_t> moves{0};
  std::atomic<std::uint64_t> sent{0};  // packets handed to the socket
  std::atomic<std::uint64_t> datagrams_read{0};  // read from the socket, counted once handled

  // What the network did to the caller's stream (the receive task counts),
  // logged once at the call's end.
  std::mutex stats_mu;
  RtpReceiveStats stats;
  std::atomic<bool> stats_logged{false};

  // The receive task's packet state. The send task's ticks reach it too,
  // to release what waits behind a missing number once nothing newer came;
  // held while a datagram or a tick is worked (the other locks are taken
  // inside it, never the other way round).
  std::mutex receive_mu;
  std::shared_ptr<RtpReceivePath> receive;

  // The two tasks, aborted when `cancel` fires.
  std::mutex tasks_mu;
  runtime::JoinHandle<void> receive_task;
  runtime::JoinHandle<void> send_task;
};

// Builds the media object without starting its tasks: the socket moves to
// `io` (the call loop the tasks will run on), the queue is empty, the
// outgoing codec and the destination come from `params`.
std::shared_ptr<SipMedia> sip_media_new(boost::asio::io_context& io, runtime::Clock& clock, udp::socket socket,
                                        SipMediaParams params, std::shared_ptr<engine::SessionInbox> session,
                                        runtime::CancelToken cancel = {});

// Builds the media object and starts its receive and send tasks on the next
// call loop of `rt` (never on the network threads); does not wait for them.
// `socket` is a bound UDP socket on any executor; it moves to the call
// loop the session's inbox names (one of the runtime's when it names none),
// where both tasks run. `cancel` is the call's media token: firing it ends
// both tasks.
std::shared_ptr<SipMedia> sip_media_start(runtime::Runtime& rt, udp::socket socket, SipMediaParams params,
                                          std::shared_ptr<engine::SessionInbox> session,
                                          runtime::CancelToken cancel = {});

// Queues 16 kHz speech: converted to the codec rate and appended.
void sip_media_push(SipMedia& media, std::span<const std::int16_t> samples);
// Drops the queued speech and the resampler's held samples. When speech had
// been queued, the next tick reports it played out.
void sip_media_clear(SipMedia& media);
// A re-offer: the new parameters; a new codec empties the queue and renews
// the resampler. A new address (not an unspecified one) is the destination
// from the next tick on and restarts the latch, after which that address
// latches at once and any other only once it has stayed silent (rtp.hpp);
// the same address moves the destination only while no source has been
// latched.
void sip_media_update_remote(SipMedia& media, SipMediaParams params);
// Milliseconds of speech still queued, rounded down.
std::uint64_t sip_media_queued_ms(SipMedia& media);
// What the network did to the caller's stream so far, the window closed.
RtpReceiveStats sip_media_stats(SipMedia& media);
// Writes those counts in one line, once per call (`label`: the
// connection's name).
void sip_media_stats_log(SipMedia& media, std::string_view label);

}  // namespace corvane::sip
