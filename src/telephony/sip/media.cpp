#include "telephony/sip/media.hpp"

#include <sys/socket.h>

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "engine/session/session.hpp"
#include "runtime/interval.hpp"
#include "runtime/runtime.hpp"
#include "telephony/sip/media_path.hpp"

namespace corvane::sip {

namespace asio = boost::asio;
namespace audio = engine::audio;

std::uint32_t codec_rate(Codec codec) { return codec == Codec::g722 ? 16000 : 8000; }
std::size_t codec_frame_samples(Codec codec) { return codec == Codec::g722 ? 320 : 160; }

void SampleQueue::append(std::span<const std::int16_t> samples) {
  if (head_ > 0 && head_ >= buf_.size() - head_) {
    buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(head_));
    head_ = 0;
  }
  buf_.insert(buf_.end(), samples.begin(), samples.end());
}

std::size_t SampleQueue::take(std::span<std::int16_t> out) {
  const std::size_t n = std::min(out.size(), size());
  std::copy_n(buf_.begin() + std::ptrdiff_t(head_), n, out.begin());
  head_ += n;
  if (head_ == buf_.size()) clear();  // keeps the capacity
  return n;
}

SipMedia::~SipMedia() {
  boost::system::error_code ec;
  socket.close(ec);
}

namespace {

// Where an offer's address lets packets go: nowhere for an unspecified
// address (a held call's 0.0.0.0, which Linux would deliver to this host)
// or port 0; the first packet received then sets the destination.
std::optional<udp::endpoint> send_target(const std::optional<udp::endpoint>& remote) {
  if (!remote || remote->address().is_unspecified() || remote->port() == 0) return std::nullopt;
  return remote;
}

// Sends one packet: at once on the non-blocking socket, or once the socket
// has room. Errors are dropped: the next tick sends the next packet.
asio::awaitable<bool> send_packet(udp::socket& socket, std::span<const std::uint8_t> packet, const udp::endpoint& to) {
  boost::system::error_code ec;
  socket.send_to(asio::buffer(packet.data(), packet.size()), to, 0, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    auto [wait_ec] = co_await socket.async_wait(udp::socket::wait_write, asio::as_tuple(asio::use_awaitable));
    if (wait_ec) co_return false;
    socket.send_to(asio::buffer(packet.data(), packet.size()), to, 0, ec);
  }
  co_return !ec;
}

asio::awaitable<void> rtp_receive_loop(std::shared_ptr<SipMedia> media) {
  auto path = std::make_shared<RtpReceivePath>();
  {
    std::lock_guard lock(media->receive_mu);
    media->receive = path;
  }
  // With MSG_TRUNC the kernel reports a longer datagram's true length, so
  // one cut short by the buffer is told apart and dropped.
  std::vector<std::uint8_t> buf(kRtpDatagramMax);
  while (!media->cancel.is_cancelled()) {
    udp::endpoint from;
    auto receiving = media->socket.async_receive_from(asio::buffer(buf), from, MSG_TRUNC,
                                                      asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(receiving);
    if (ec) {
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
      continue;  // an ICMP report of an earlier send, and the like
    }
    // Longer than any RTP packet of ours: dropped.
    if (n <= buf.size()) {
      std::lock_guard lock(media->receive_mu);
      path->on_datagram(*media, std::span<const std::uint8_t>(buf.data(), n), from, media->clock.now());
    }
    media->datagrams_read.fetch_add(1, std::memory_order_release);
  }
}

asio::awaitable<void> rtp_send_loop(std::shared_ptr<SipMedia> media) {
  RtpSendPath path = RtpSendPath::random();
  runtime::Interval ticker(media->clock, std::chrono::milliseconds(20));
  try {
    while (!media->cancel.is_cancelled()) {
      // A tick that stands for missed ones sends one packet for each, so
      // the packet count follows the time that passed.
      auto next_tick = ticker.tick();
      const std::uint64_t periods = co_await std::move(next_tick);
      for (std::uint64_t i = 0; i < periods && !media->cancel.is_cancelled(); ++i) {
        const RtpTick t = path.tick(*media);
        // Noted before the send: whoever waits on the send may move time on.
        if (t.played_out) media->played_out_at.store(media->clock.now().time_since_epoch().count());
        if (!t.packet.empty() && t.dest) {
          auto sending = send_packet(media->socket, t.packet, *t.dest);
          if (co_await std::move(sending)) media->sent.fetch_add(1, std::memory_order_relaxed);
        }
        if (t.played_out) {
          media->played_out.notify_all();
          media->session->post(engine::transport::Mark{});
        }
      }
      std::lock_guard lock(media->receive_mu);
      if (media->receive) media->receive->on_tick(*media, media->clock.now());
    }
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted) throw;
  }
}

}  // namespace

std::shared_ptr<SipMedia> sip_media_new(asio::io_context& io, runtime::Clock& clock, udp::socket socket,
                                        SipMediaParams params, std::shared_ptr<engine::SessionInbox> session,
                                        runtime::CancelToken cancel) {
  // The socket moves to the call loop's reactor: its reads wake that loop's
  // thread, not the network threads.
  udp::socket own(io);
  boost::system::error_code ec;
  const udp::endpoint local = socket.is_open() ? socket.local_endpoint(ec) : udp::endpoint();
  if (socket.is_open() && !ec) {
    const auto native = socket.release(ec);
    if (!ec) own.assign(local.protocol(), native, ec);
    if (!ec) own.non_blocking(true, ec);
  }
  auto media = std::make_shared<SipMedia>(std::move(own), clock);
  media->cancel = std::move(cancel);
  media->session = std::move(session);
  media->out.resampler = audio::resampler_new(16000, codec_rate(params.codec));
  media->out.codec = params.codec;
  media->dest = send_target(params.remote);
  media->params = std::move(params);
  return media;
}

std::shared_ptr<SipMedia> sip_media_start(runtime::Runtime& rt, udp::socket socket, SipMediaParams params,
                                          std::shared_ptr<engine::SessionInbox> session, runtime::CancelToken cancel) {
  // On the session's own call loop the caller's audio reaches the session,
  // and the agent's the send loop, without waking another thread.
  const auto* own = session ? session->loop().target<asio::io_context::executor_type>() : nullptr;
  asio::io_context& io = own ? own->context() : rt.call_io();
  auto media = sip_media_new(io, rt.clock(), std::move(socket), std::move(params), std::move(session),
                             std::move(cancel));
  {
    std::lock_guard lock(media->tasks_mu);
    media->receive_task = runtime::spawn(io, rtp_receive_loop(media));
    media->send_task = runtime::spawn(io, rtp_send_loop(media));
  }
  // The tasks hold the media object; the token's callback holds only a weak
  // reference, so an unfired token keeps nothing alive.
  std::weak_ptr<SipMedia> weak = media;
  media->cancel.on_cancel([weak] {
    auto m = weak.lock();
    if (!m) return;
    std::lock_guard lock(m->tasks_mu);
    m->receive_task.abort();
    m->send_task.abort();
  });
  return media;
}

void sip_media_push(SipMedia& media, std::span<const std::int16_t> samples) {
  std::lock_guard lock(media.out_mu);
  std::vector<std::int16_t> converted = audio::resampler_process(media.out.resampler, samples);
  if (converted.empty()) return;
  media.out.queue.append(converted);
  media.out.audio_queued = true;
}

void sip_media_clear(SipMedia& media) {
  std::lock_guard lock(media.out_mu);
  media.out.queue.clear();
  media.out.resampler = audio::resampler_new(16000, codec_rate(media.out.codec));
}

void sip_media_update_remote(SipMedia& media, SipMediaParams params) {
  const Codec codec = params.codec;
  const std::optional<udp::endpoint> remote = send_target(params.remote);
  bool moved = false;
  {
    std::lock_guard lock(media.params_mu);
    // From one address to another; an address that comes after none (an
    // offer in the ACK, a held start) only fills in the destination.
    const std::optional<udp::endpoint> before = send_target(media.params.remote);
    moved = remote && before && remote != before;
    media.params = std::move(params);
  }
  {
    std::lock_guard lock(media.out_mu);
    if (media.out.codec != codec) {
      media.out.codec = codec;
      media.out.queue.clear();
      media.out.resampler = audio::resampler_new(16000, codec_rate(codec));
    }
  }
  if (moved) {
    // The far end moved its media (a transfer, a media server, direct
    // media after bridging): its new stream may come from anywhere, and
    // what was latched is the old one.
    std::lock_guard lock(media.dest_mu);
    media.dest = remote;
    media.latched = false;
    media.moves.fetch_add(1);
  } else if (!media.latched.load()) {
    std::lock_guard lock(media.dest_mu);
    media.dest = remote;
  }
}

std::uint64_t sip_media_queued_ms(SipMedia& media) {
  std::lock_guard lock(media.out_mu);
  return std::uint64_t(media.out.queue.size()) * 1000 / codec_rate(media.out.codec);
}

namespace {
constexpr std::string_view kMediaModule = "telephony/sip/media";
}  // namespace

RtpReceiveStats sip_media_stats(SipMedia& media) {
  std::lock_guard lock(media.stats_mu);
  return rtp_stats_final(media.stats);
}

void sip_media_stats_log(SipMedia& media, std::string_view label) {
  if (media.stats_logged.exchange(true)) return;
  const RtpReceiveStats st = sip_media_stats(media);
  // The jitter estimate is in RTP clock units: 8 a millisecond.
  log::info(kMediaModule,
            "sip[{}]: RTP de la apelant: {} pachete primite, {} pierdute, {} întârziate, {} duplicate, {} în altă "
            "ordine, cel mai lung gol {} pachete, jitter {} ms, {}",
            label, st.received, st.lost, st.late, st.duplicated, st.reordered, st.largest_gap,
            std::uint64_t(st.jitter / 8.0 + 0.5), telephony::arrival_gaps_text(st.gaps));
}

}  // namespace corvane::sip
