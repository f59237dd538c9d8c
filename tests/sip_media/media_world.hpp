#pragma once
// A media object on a manual clock, a session mailbox the test reads, and
// plain loopback sockets standing for the far end. Every wait on the
// sockets or the mailbox is bounded in real time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "engine/session/session.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "telephony/sip/media.hpp"

namespace corvane::sip::media_testing {

using Bytes = std::vector<std::uint8_t>;

// A plain UDP socket on 127.0.0.1.
class LoopPeer {
 public:
  // On `ip`, one of the loopback addresses (a peer of another IP than the
  // others: 127.0.0.2 and on).
  explicit LoopPeer(const char* ip = "127.0.0.1") : ip_(ip) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &sa.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  ~LoopPeer() { ::close(fd_); }
  LoopPeer(const LoopPeer&) = delete;
  LoopPeer& operator=(const LoopPeer&) = delete;

  std::uint16_t port() const { return port_; }
  boost::asio::ip::udp::endpoint endpoint() const {
    return {boost::asio::ip::make_address(ip_), port_};
  }

  void send_to(std::uint16_t port, const Bytes& b) const {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }

  // The next datagram, or none within `limit`.
  std::optional<Bytes> recv(std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(limit.count())) <= 0) return std::nullopt;
    Bytes b(4096);
    const ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
    if (n < 0) return std::nullopt;
    b.resize(std::size_t(n));
    return b;
  }

 private:
  const char* ip_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

struct MediaWorld {
  runtime::ManualClock clock;
  runtime::Runtime rt{runtime::RuntimeOptions{.network_threads = 2, .clock = &clock, .call_loops = 1}};
  runtime::Receiver<engine::MailboxItem> mailbox;
  std::shared_ptr<engine::SessionInbox> inbox;
  std::shared_ptr<SipMedia> media;
  std::uint16_t media_port = 0;

  MediaWorld() {
    auto [tx, rx] = runtime::unbounded_channel<engine::MailboxItem>();
    mailbox = std::move(rx);
    inbox = std::make_shared<engine::SessionInbox>(std::move(tx));
  }
  ~MediaWorld() {
    if (media) media->cancel.cancel();
    media.reset();
    inbox.reset();
    rt.shutdown();
  }

  void start(SipMediaParams params) {
    boost::asio::ip::udp::socket s(rt.io());
    s.open(boost::asio::ip::udp::v4());
    s.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    media_port = s.local_endpoint().port();
    media = sip_media_start(rt, std::move(s), std::move(params), inbox);
  }

  // The send loop has parked on its next tick.
  bool parked() { return clock.wait_pending(1); }
  // Moves to the next tick and waits until the loop has parked again (so
  // that tick's packet is out).
  bool tick(std::chrono::milliseconds d = std::chrono::milliseconds(20)) {
    if (!parked()) return false;
    clock.advance(d);
    return parked();
  }

  // The next transport message, or none within `limit`.
  std::optional<engine::TransportMessage> next(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto r = mailbox.try_recv();
      if (r.item) {
        if (auto* m = std::get_if<engine::TransportMessage>(&*r.item)) return std::move(*m);
        continue;
      }
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Nothing more arrives within a short while.
  bool quiet(std::chrono::milliseconds limit = std::chrono::milliseconds(100)) { return !next(limit); }
};

}  // namespace corvane::sip::media_testing
