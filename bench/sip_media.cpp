// SIP media figures, printed one per line:
//   rx_us_pcmu=, rx_us_g722=   one received 20 ms packet: header checks,
//                              latch, reorder, decode, 16 kHz conversion
//                              and the message to the session (target ≤ 20)
//   tx_us_pcmu=, tx_us_g722=   one 20 ms frame sent: 16 kHz speech queued
//                              (converted to the codec rate), taken, encoded
//                              and framed (target ≤ 20)
//   tick_late_ms_p99=          200 media objects on the call loops sending to
//                              one loopback sink for 5 s: how late packets
//                              are sent (the sink's kernel time stamps)
//                              against each stream's 20 ms schedule
//                              (target ≤ 5)
//   tick_late_ms_p99_outside_machine_stalls=  the same without the packets
//                              whose lateness overlaps a stall of the machine
//                              (a plain timer thread woken 2 ms or more late)
//   control_late_ms_p99=       the lateness of those plain timer threads (one
//                              per hardware thread) over the same time: the
//                              machine's own share
// The per-packet figures are the measuring thread's own CPU time (best of
// five rounds), so that a busy machine's preemptions are not counted as
// work. Arguments: figure names to print only those (rx, tx, tick).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "audio/convert.hpp"
#include "engine/session/session.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "telephony/sip/g711.hpp"
#include "telephony/sip/g722.hpp"
#include "telephony/sip/media.hpp"
#include "telephony/sip/media_path.hpp"
#include "telephony/sip/rtp.hpp"

namespace asio = boost::asio;
using namespace corvane;
using namespace corvane::sip;
using Clock = std::chrono::steady_clock;
using asio::ip::udp;

namespace {

// The calling thread's CPU time in microseconds.
double thread_cpu_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

// A voiced sound with some movement: a few harmonics and a slow sweep.
std::vector<std::int16_t> speech_like(std::size_t n) {
  std::vector<std::int16_t> s(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = double(i) / 16000.0;
    const double f = 140.0 + 40.0 * std::sin(2 * M_PI * 0.7 * t);
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(2 * M_PI * f * h * t) / h;
    s[i] = std::int16_t(std::lround(v * 6000.0));
  }
  return s;
}

struct Session {
  runtime::Receiver<engine::MailboxItem> rx;
  std::shared_ptr<engine::SessionInbox> inbox;
  Session() {
    auto [tx, r] = runtime::unbounded_channel<engine::MailboxItem>();
    rx = std::move(r);
    inbox = std::make_shared<engine::SessionInbox>(std::move(tx));
  }
  void drain() {
    while (rx.try_recv().item) {
    }
  }
};

SipMediaParams params_for(Codec codec) {
  SipMediaParams p;
  p.remote = udp::endpoint(asio::ip::make_address("127.0.0.1"), 9);
  p.codec = codec;
  p.audio_pt = codec == Codec::pcmu ? 0 : 9;
  p.telephone_event = true;
  p.telephone_event_pt = 101;
  p.rfc4733 = true;
  return p;
}

// Microseconds per received packet.
double rx_us(Codec codec) {
  constexpr std::size_t kPackets = 20000;
  const std::vector<std::int16_t> speech = speech_like(kPackets * 320);
  // The far end's packets, coded once.
  std::vector<std::vector<std::uint8_t>> packets;
  packets.reserve(kPackets);
  G722Encoder enc = g722_encoder_new();
  auto narrow = engine::audio::resample_pcm16(speech, 16000, 8000);
  std::vector<std::uint8_t> payload(160);
  for (std::size_t i = 0; i < kPackets; ++i) {
    if (codec == Codec::g722) {
      g722_encode(enc, std::span(speech).subspan(i * 320, 320), payload);
    } else {
      g711_encode(std::span(narrow).subspan(i * 160, 160), G711Law::ulaw, payload);
    }
    packets.push_back(rtp_packet_build(params_for(codec).audio_pt, i == 0, std::uint16_t(1000 + i),
                                       std::uint32_t(i * 160), 0xABCDEF01, payload));
  }
  asio::io_context io;
  Session session;
  auto media = sip_media_new(io, runtime::system_clock(), udp::socket(io), params_for(codec), session.inbox);
  RtpReceivePath path;
  const udp::endpoint from(asio::ip::make_address("127.0.0.1"), 40000);
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    RtpReceivePath fresh;
    path = std::move(fresh);
    const double t0 = thread_cpu_us();
    for (std::size_t i = 0; i < kPackets; ++i) {
      path.on_datagram(*media, packets[i], from, Clock::now());
      if (i % 256 == 255) session.drain();
    }
    const double us = (thread_cpu_us() - t0) / double(kPackets);
    best = std::min(best, us);
    session.drain();
  }
  return best;
}

// Microseconds per sent frame: 20 ms of 16 kHz speech queued, then one tick.
double tx_us(Codec codec) {
  constexpr std::size_t kFrames = 20000;
  const std::vector<std::int16_t> speech = speech_like(kFrames * 320);
  asio::io_context io;
  Session session;
  auto media = sip_media_new(io, runtime::system_clock(), udp::socket(io), params_for(codec), session.inbox);
  double best = 1e9;
  std::uint64_t check = 0;
  for (int round = 0; round < 5; ++round) {
    RtpSendPath path(1, 2, 3);
    const double t0 = thread_cpu_us();
    for (std::size_t i = 0; i < kFrames; ++i) {
      sip_media_push(*media, std::span(speech).subspan(i * 320, 320));
      const RtpTick t = path.tick(*media);
      check += t.packet.size() + t.packet[100];
    }
    const double us = (thread_cpu_us() - t0) / double(kFrames);
    best = std::min(best, us);
    sip_media_clear(*media);
  }
  if (check == 0) std::printf("# nothing encoded\n");
  return best;
}

double p99(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(double(v.size()) * 0.99))];
}

double realtime_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Plain threads sleeping to a 20 ms schedule, their wake-ups spread over the
// period: how late the machine itself wakes a thread, and when (wake-ups 2 ms
// or more late are kept as stalls, on the calendar clock of the kernel's
// packet stamps).
class ControlProbe {
 public:
  struct Stall {
    double due, served;
  };

  ControlProbe() {
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      threads_.emplace_back([this, i, n] {
        constexpr auto kPeriod = std::chrono::milliseconds(20);
        auto next = Clock::now() + kPeriod + kPeriod * i / n;
        std::vector<double> mine;
        std::vector<Stall> stalls;
        while (!stop_.load()) {
          std::this_thread::sleep_until(next);
          const double late = std::chrono::duration<double, std::milli>(Clock::now() - next).count();
          mine.push_back(late);
          if (late >= 2.0) {
            const double served = realtime_ms();
            stalls.push_back({served - late, served});
          }
          next += kPeriod;
        }
        std::lock_guard lock(mu_);
        late_.insert(late_.end(), mine.begin(), mine.end());
        stalls_.insert(stalls_.end(), stalls.begin(), stalls.end());
      });
    }
  }
  void stop() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
  }
  const std::vector<double>& lateness() const { return late_; }
  // Whether (due, sent) overlaps a stall. Called once stopped.
  bool in_stall(double due, double sent) const {
    for (const Stall& st : stalls_)
      if (st.due < sent && due < st.served) return true;
    return false;
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<double> late_;
  std::vector<Stall> stalls_;
  std::vector<std::thread> threads_;
};

struct Arrival {
  std::uint32_t ssrc;
  std::uint16_t seq;
  double at_ms;
};

// 200 media objects sending silence to one sink for 5 s; the lateness of
// each packet against its stream's schedule (the stream's earliest packet
// relative to it sets the schedule).
struct Lateness {
  double p99 = 0;             // every packet
  double p99_outside = 0;     // packets whose lateness overlaps no machine stall
  double control_p99 = 0;     // the plain threads
};

Lateness tick_late_p99() {
  constexpr int kMedia = 200;
  constexpr auto kSpan = std::chrono::seconds(5);
  int sink = ::socket(AF_INET, SOCK_DGRAM, 0);
  int rcvbuf = 8 << 20;
  ::setsockopt(sink, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(sink, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(sink, reinterpret_cast<sockaddr*>(&sa), &len);
  const std::uint16_t sink_port = ntohs(sa.sin_port);

  std::atomic<bool> stop{false};
  std::vector<Arrival> arrivals;
  arrivals.reserve(kMedia * 300);
  // The kernel stamps each datagram as it arrives, which on loopback is
  // while the sender's send runs: the sink's own wake-ups do not count.
  int on = 1;
  ::setsockopt(sink, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  std::thread reader([&] {
    constexpr int kBatch = 64;
    std::vector<std::array<std::uint8_t, 256>> bufs(kBatch);
    std::vector<std::array<char, 64>> ctrl(kBatch);
    std::vector<mmsghdr> msgs(kBatch);
    std::vector<iovec> iov(kBatch);
    while (!stop.load()) {
      pollfd p{sink, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      for (std::size_t i = 0; i < kBatch; ++i) {
        iov[i] = {bufs[i].data(), bufs[i].size()};
        std::memset(&msgs[i], 0, sizeof(mmsghdr));
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_control = ctrl[i].data();
        msgs[i].msg_hdr.msg_controllen = ctrl[i].size();
      }
      const int n = ::recvmmsg(sink, msgs.data(), kBatch, MSG_DONTWAIT, nullptr);
      for (int k = 0; k < n; ++k) {
        const auto i = std::size_t(k);
        double at_ms = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msgs[i].msg_hdr); c; c = CMSG_NXTHDR(&msgs[i].msg_hdr, c)) {
          if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec ts{};
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            at_ms = double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
          }
        }
        if (at_ms < 0) continue;
        auto v = rtp_parse(std::span(bufs[i].data(), msgs[i].msg_len));
        if (v) arrivals.push_back({v->ssrc, v->seq, at_ms});
      }
    }
  });

  std::optional<ControlProbe> probe;
  {
    runtime::Runtime rt(runtime::runtime_options_for_calls());
    std::vector<Session> sessions(kMedia);
    std::vector<std::shared_ptr<SipMedia>> media;
    const Codec codecs[] = {Codec::pcmu, Codec::pcma, Codec::g722};
    probe.emplace();
    for (int i = 0; i < kMedia; ++i) {
      udp::socket s(rt.io());
      s.open(udp::v4());
      s.bind(udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      SipMediaParams p = params_for(codecs[i % 3]);
      p.audio_pt = codecs[i % 3] == Codec::pcmu ? 0 : codecs[i % 3] == Codec::pcma ? 8 : 9;
      p.remote = udp::endpoint(asio::ip::make_address("127.0.0.1"), sink_port);
      media.push_back(sip_media_start(rt, std::move(s), p, sessions[std::size_t(i)].inbox));
    }
    std::this_thread::sleep_for(kSpan);
    for (auto& m : media) m->cancel.cancel();
    probe->stop();
    media.clear();
    rt.shutdown();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop.store(true);
  reader.join();
  ::close(sink);

  // Per stream: lateness of packet k = arrival − k × 20 ms, less the
  // smallest such value of the stream.
  std::map<std::uint32_t, std::vector<std::pair<std::uint16_t, double>>> streams;
  for (const Arrival& a : arrivals) streams[a.ssrc].push_back({a.seq, a.at_ms});
  std::vector<double> late, outside;
  for (auto& [ssrc, pkts] : streams) {
    const std::uint16_t first = pkts.front().first;
    double base = 1e18;
    std::vector<double> rel;
    for (auto& [seq, at] : pkts) {
      const double r = at - double(std::uint16_t(seq - first)) * 20.0;
      rel.push_back(r);
      base = std::min(base, r);
    }
    for (std::size_t k = 0; k < rel.size(); ++k) {
      const double l = rel[k] - base;
      late.push_back(l);
      if (!probe->in_stall(pkts[k].second - l, pkts[k].second)) outside.push_back(l);
    }
  }
  if (streams.size() != std::size_t(kMedia))
    std::printf("# streams seen %zu of %d, packets %zu\n", streams.size(), kMedia, arrivals.size());
  return {p99(late), p99(outside), p99(probe->lateness())};
}

}  // namespace

int main(int argc, char** argv) {
  auto wanted = [&](const char* name) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (std::strcmp(argv[i], name) == 0) return true;
    return false;
  };
  if (wanted("rx")) {
    std::printf("rx_us_pcmu=%.3f\n", rx_us(Codec::pcmu));
    std::printf("rx_us_g722=%.3f\n", rx_us(Codec::g722));
  }
  if (wanted("tx")) {
    std::printf("tx_us_pcmu=%.3f\n", tx_us(Codec::pcmu));
    std::printf("tx_us_g722=%.3f\n", tx_us(Codec::g722));
  }
  if (wanted("tick")) {
    const Lateness l = tick_late_p99();
    std::printf("tick_late_ms_p99=%.3f\n", l.p99);
    std::printf("tick_late_ms_p99_outside_machine_stalls=%.3f\n", l.p99_outside);
    std::printf("control_late_ms_p99=%.3f\n", l.control_p99);
  }
  return 0;
}
