#include "telephony/sip/media_path.hpp"

#include <sys/random.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/session/session.hpp"
#include "base/log.hpp"

namespace corvane::sip {

namespace {

constexpr std::string_view kMediaModule = "telephony/sip/media";

G711Law law_of(Codec c) { return c == Codec::pcma ? G711Law::alaw : G711Law::ulaw; }

std::string endpoint_text(const udp::endpoint& ep) {
  if (ep.address().is_v6()) return "[" + ep.address().to_string() + "]:" + std::to_string(ep.port());
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

}  // namespace

void RtpReceivePath::on_datagram(SipMedia& media, std::span<const std::uint8_t> datagram, const udp::endpoint& from,
                                 runtime::TimePoint now) {
  const std::optional<RtpView> packet = rtp_parse(datagram);
  if (!packet) return;

  // The move count before the parameters: a re-offer stores its parameters
  // before it counts the move, so a move seen here comes with its address.
  const std::uint32_t moves = media.moves.load();
  SipMediaParams params;
  {
    std::lock_guard lock(media.params_mu);
    params = media.params;
  }
  const bool event = params.telephone_event && packet->payload_type == params.telephone_event_pt;
  const bool comfort_noise = packet->payload_type == kRtpComfortNoisePt;
  if (!event && !comfort_noise && packet->payload_type != params.audio_pt) return;

  if (moves != moves_) {
    moves_ = moves;
    rtp_latch_restart(latch_, now, params.remote, params.signalling);
    rtp_reorder_restart(reorder_);
    decoder_.reset();
    heard_.reset();
    std::lock_guard lock(media.stats_mu);
    rtp_stats_restart(media.stats);
  }
  rtp_latch_offer(latch_, params.remote, params.signalling);
  switch (rtp_latch_check(latch_, from, now, RtpLatch::Mark{packet->ssrc, packet->seq, packet->timestamp})) {
    case LatchVerdict::drop:
      return;
    case LatchVerdict::adopt: {
      std::lock_guard lock(media.dest_mu);
      // A move since the count was read: the destination stays the new
      // address, and the next packet starts the latch afresh.
      if (media.moves.load() != moves_) break;
      media.latched = true;
      if (media.dest != from) {
        log::debug(kMediaModule, "sip: RTP simetric, destinația devine {}", endpoint_text(from));
        media.dest = from;
      }
      break;
    }
    case LatchVerdict::take:
      break;
  }

  if (event && params.rfc4733) {
    if (auto digit = rtp_event_digit(digit_, *packet)) {
      media.session->post(engine::transport::Dtmf{std::string(1, *digit)});
    }
  }
  // Comfort-noise and keypad packets take numbers of the audio stream they
  // belong to: they go through the reorder buffer without a payload, so
  // the audio after them is not held back waiting for their numbers, and
  // comfort noise says the caller is silent where it stands in the stream.
  // Another stream's are left alone.
  const bool audio = !event && !comfort_noise;
  if (!audio && reorder_.ssrc != packet->ssrc) {
    if (comfort_noise) post_silent(media);
    return;
  }

  switch (rtp_reorder_check(reorder_, packet->ssrc, packet->seq)) {
    case RtpStreamVerdict::drop:
      return;
    case RtpStreamVerdict::restart: {
      decoder_.reset();  // a new stream: a G.722 decoder's state belongs to the old one
      heard_.reset();
      std::lock_guard lock(media.stats_mu);
      rtp_stats_restart(media.stats);
      break;
    }
    case RtpStreamVerdict::in_window:
      break;
  }
  {
    // Behind the number the buffer expects: it drops the packet. Keypad
    // packets repeat their event's timestamp: no measure of the jitter.
    const bool late = reorder_.next && std::int16_t(std::uint16_t(packet->seq - *reorder_.next)) < 0;
    std::lock_guard lock(media.stats_mu);
    rtp_stats_packet(media.stats, packet->seq, packet->timestamp, now, late, !event);
  }
  if (!decoder_ || decoder_->codec != params.codec) {
    decoder_.emplace();
    decoder_->codec = params.codec;
    decoder_->to_16k = engine::audio::resampler_new(codec_rate(params.codec), 16000);
  }
  pushed_at_ = now;
  rtp_reorder_push(reorder_,
                   RtpReleased{packet->seq, packet->timestamp, packet->payload_type,
                               audio ? packet->payload : std::span<const std::uint8_t>()},
                   comfort_noise, [&](const RtpReleased& released) { decode_and_post(media, released); });
}

void RtpReceivePath::on_tick(SipMedia& media, runtime::TimePoint now) {
  if (reorder_.pending.empty() || now - pushed_at_ < kRtpReorderHold) return;
  rtp_reorder_flush(reorder_, [&](const RtpReleased& released) { decode_and_post(media, released); });
}

void RtpReceivePath::post_silent(SipMedia& media) {
  media.session->post(engine::transport::Audio{{}, 0, 0, false, true});
}

void RtpReceivePath::decode_and_post(SipMedia& media, const RtpReleased& packet) {
  const std::span<const std::uint8_t> payload = packet.payload;
  // Comfort noise (RFC 3389) keeps its source latched and says the caller
  // is silent from here on: the session counts the time since its last
  // audio as silence.
  if (packet.payload_type == kRtpComfortNoisePt) return post_silent(media);
  if (payload.empty()) return;
  // What the timestamps say of the time since the audio posted before: the
  // packets in between cover `step` each (lost ones, or the stream's
  // keypad and comfort-noise packets); beyond that the sender sent nothing
  // (silence suppression). Timestamps that go back or leap do not follow
  // on: the time before is not known.
  engine::transport::Audio audio;
  const std::uint32_t nominal = std::uint32_t(payload.size());  // RTP clock units: 8 kHz, one byte each
  if (!heard_) {
    audio.stream_start = true;
    heard_ = Heard{packet.seq, packet.timestamp, nominal};
  } else {
    const std::uint32_t packets = std::uint16_t(packet.seq - heard_->seq);  // ahead, at least 1
    const std::int32_t advance = std::int32_t(packet.timestamp - heard_->timestamp);
    if (packets == 1 && advance > 0 && std::uint32_t(advance) <= 8 * kRtpFrameTicks) heard_->step = std::uint32_t(advance);
    const std::uint64_t step = heard_->step;
    if (advance < 0 || std::uint64_t(advance) > 60 * 8000 * step / nominal) {
      audio.stream_start = true;
    } else {
      const std::uint64_t between = step * (packets - 1);
      const std::uint64_t covered = step * packets;
      const std::uint64_t ticks = std::uint64_t(advance);
      const std::uint64_t missing = std::min(between, ticks > step ? ticks - step : 0);
      const std::uint64_t paused = ticks > covered ? ticks - covered : 0;
      // Milliseconds by the sender's own clock: `step` covers the packet's duration.
      const std::uint64_t packet_ms = nominal / 8;
      audio.missing_ms = std::uint32_t(missing * packet_ms / step);
      audio.paused_ms = std::uint32_t(paused * packet_ms / step);
    }
    heard_->seq = packet.seq;
    heard_->timestamp = packet.timestamp;
  }
  std::vector<std::int16_t> samples;
  if (decoder_->codec == Codec::g722) {
    // Already 16 kHz: decoded straight into the message.
    samples.resize(payload.size() * 2);
    g722_decode(decoder_->g722, payload, samples);
  } else {
    auto narrow = std::span<std::int16_t>(narrow_).first(payload.size());
    g711_decode(payload, law_of(decoder_->codec), narrow);
    samples = engine::audio::resampler_process(decoder_->to_16k, narrow);
  }
  if (samples.empty()) return;
  audio.samples = std::move(samples);
  media.session->post(std::move(audio));
}

RtpSendPath RtpSendPath::random() {
  std::uint32_t v[3] = {0, 0, 0};
  std::size_t got = 0;
  auto* p = reinterpret_cast<char*>(v);
  while (got < sizeof v) {
    ssize_t n = ::getrandom(p + got, sizeof v - got, 0);
    if (n <= 0) break;
    got += std::size_t(n);
  }
  return RtpSendPath(v[0], std::uint16_t(v[1] & 0x7FFF), v[2]);
}

RtpTick RtpSendPath::tick(SipMedia& media) {
  RtpTick out;
  Codec codec;
  std::size_t n;
  {
    std::lock_guard lock(media.out_mu);
    codec = media.out.codec;
    n = codec_frame_samples(codec);
    const std::size_t taken = media.out.queue.take(std::span<std::int16_t>(frame_).first(n));
    std::fill(frame_.begin() + std::ptrdiff_t(taken), frame_.begin() + std::ptrdiff_t(n), std::int16_t(0));
    if (media.out.audio_queued && media.out.queue.empty()) {
      media.out.audio_queued = false;
      out.played_out = true;
    }
  }
  Codec params_codec;
  std::uint8_t payload_type;
  bool send;
  {
    std::lock_guard lock(media.params_mu);
    params_codec = media.params.codec;
    payload_type = media.params.audio_pt;
    send = media.params.send;
  }
  // A re-offer is half applied: this frame was taken for the old codec.
  if (codec != params_codec) return out;

  if (!encoder_ || encoder_->codec != codec) {
    encoder_.emplace();
    encoder_->codec = codec;
  }
  const auto frame = std::span<const std::int16_t>(frame_).first(n);
  if (codec == Codec::g722) {
    g722_encode(encoder_->g722, frame, payload_);
  } else {
    g711_encode(frame, law_of(codec), payload_);
  }
  const std::size_t len = rtp_packet_write(packet_, payload_type, marker_, seq_, timestamp_, ssrc_, payload_);
  marker_ = false;
  seq_ = std::uint16_t(seq_ + 1);
  timestamp_ += kRtpFrameTicks;
  out.packet = std::span<const std::uint8_t>(packet_).first(len);
  // On hold the packet is made all the same: sequence and timestamp run on.
  if (send) {
    std::lock_guard lock(media.dest_mu);
    out.dest = media.dest;
  }
  return out;
}

}  // namespace corvane::sip
