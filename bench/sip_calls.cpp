// Incoming SIP call figures, printed one per line:
//   invite_to_200_ms p50= p95=   50 calls one after another, each from the
//                   INVITE to its 200 OK as a plain loopback caller sees it:
//                   the number match, routing, the agent's session start
//                   (the call row, the chains; the voice_basic fakes, whose
//                   agent waits for the caller), 180, the SDP answer and the
//                   media start (target p95 ≤ 100)
//   over_admitted=  calls answered beyond `max_calls` 32 when 64 INVITEs
//                   arrive at once (target 0)
// The user agent runs as in the tests' call world (its endpoint, request
// loop and dialog-event task; no registrar), on the system clock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "sip_calls/call_world.hpp"

using namespace corvane;
using namespace corvane::sip;
using namespace corvane::sip::calls_test;
using SteadyClock = std::chrono::steady_clock;

namespace {

// One caller on its own UDP socket, speaking just enough SIP.
class RawCaller {
 public:
  RawCaller(std::uint16_t ua_port, int n) : n_(n) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    ua_.sin_family = AF_INET;
    ua_.sin_port = htons(ua_port);
    ::inet_pton(AF_INET, "127.0.0.1", &ua_.sin_addr);
    call_id_ = "bench-" + std::to_string(n) + "-" + std::to_string(::getpid());
  }
  ~RawCaller() { ::close(fd_); }

  void invite() {
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                            std::to_string(40000 + 2 * n_) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    send(head("INVITE", 1, "z9hG4bK-i" + call_id_) + "Content-Type: application/sdp\r\nContent-Length: " +
         std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
    sent_at_ = SteadyClock::now();
  }
  // The final status of the INVITE (0 when none came within the limit).
  int final_status(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = SteadyClock::now() + limit;
    while (SteadyClock::now() < end) {
      std::string m = recv(end);
      if (m.size() < 12 || !m.starts_with("SIP/2.0 ")) continue;
      const int status = std::atoi(m.c_str() + 8);
      if (status < 200) continue;
      answered_at_ = SteadyClock::now();
      if (auto at = m.find("\r\nTo: "); at != std::string::npos) to_ = m.substr(at + 6, m.find("\r\n", at + 6) - at - 6);
      return status;
    }
    return 0;
  }
  double invite_to_final_ms() const {
    return std::chrono::duration<double, std::milli>(answered_at_ - sent_at_).count();
  }
  void ack(bool refused) {
    send(head("ACK", 1, refused ? "z9hG4bK-i" + call_id_ : "z9hG4bK-a" + call_id_) + "Content-Length: 0\r\n\r\n");
  }
  bool bye() {
    send(head("BYE", 2, "z9hG4bK-b" + call_id_) + "Content-Length: 0\r\n\r\n");
    return final_status() == 200;
  }

 private:
  std::string head(const std::string& method, int cseq, const std::string& branch) {
    const std::string me = "127.0.0.1:" + std::to_string(port_);
    const std::string ua = "127.0.0.1:" + std::to_string(ntohs(ua_.sin_port));
    return method + " sip:100@" + ua + " SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=" + branch +
           "\r\nFrom: <sip:+40733000111@" + me + ">;tag=t" + std::to_string(n_) + "\r\nTo: " +
           (to_.empty() ? "<sip:100@" + ua + ">" : to_) + "\r\nCall-ID: " + call_id_ + "\r\nCSeq: " +
           std::to_string(cseq) + " " + method + "\r\nContact: <sip:200@" + me + ">\r\nMax-Forwards: 70\r\n";
  }
  void send(const std::string& m) {
    ::sendto(fd_, m.data(), m.size(), 0, reinterpret_cast<const sockaddr*>(&ua_), sizeof ua_);
  }
  std::string recv(SteadyClock::time_point end) {
    const int ms = int(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now()).count()));
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return {};
    char buf[8192];
    const auto got = ::recv(fd_, buf, sizeof buf, 0);
    return got > 0 ? std::string(buf, std::size_t(got)) : std::string();
  }

  int fd_ = -1;
  int n_;
  std::uint16_t port_ = 0;
  sockaddr_in ua_{};
  std::string call_id_;
  std::string to_;
  SteadyClock::time_point sent_at_, answered_at_;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main() {
  std::vector<double> times;
  {
    CallWorld w(SipAccountKind::generic, &runtime::system_clock());
    w.start();
    w.number("*");
    for (int i = 0; i < 50; ++i) {
      RawCaller c(w.port(), i);
      c.invite();
      const int status = c.final_status();
      if (status != 200) {
        std::fprintf(stderr, "call %d: %d\n", i, status);
        return 1;
      }
      times.push_back(c.invite_to_final_ms());
      c.ack(false);
      c.bye();
      CallWorld::eventually([&] { return w.calls() == 0; });
    }
  }
  std::printf("invite_to_200_ms p50=%.1f p95=%.1f\n", percentile(times, 0.5), percentile(times, 0.95));

  int answered = 0;
  {
    CallWorld w(SipAccountKind::generic, &runtime::system_clock());
    w.start([](SipConfig& c) { c.max_calls = 32; });
    w.number("*");
    std::vector<std::unique_ptr<RawCaller>> callers;
    for (int i = 0; i < 64; ++i) callers.push_back(std::make_unique<RawCaller>(w.port(), 100 + i));
    for (auto& c : callers) c->invite();
    std::vector<int> statuses;
    for (auto& c : callers) statuses.push_back(c->final_status());
    for (std::size_t i = 0; i < callers.size(); ++i) {
      answered += statuses[i] == 200;
      callers[i]->ack(statuses[i] != 200);
    }
    for (std::size_t i = 0; i < callers.size(); ++i) {
      if (statuses[i] == 200) callers[i]->bye();
    }
    CallWorld::eventually([&] { return w.calls() == 0; });
  }
  std::printf("over_admitted=%d\n", std::max(0, answered - 32));
  return 0;
}
