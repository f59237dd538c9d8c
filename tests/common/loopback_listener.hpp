#pragma once
// A plain listener on 127.0.0.1 and a port of the system's choosing, with
// connections to it made and taken by hand (no event loop).
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <utility>

namespace corvane::testing {

struct LoopbackListener {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  LoopbackListener() {
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(fd, 1024);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // An accept gives up after this: a client that never connects ends it.
    timeval bound{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
  }
  ~LoopbackListener() { ::close(fd); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool listening() const { return addr.sin_port != 0; }
  // A new client socket connected to it (-1 when the connect fails).
  int connect_to() const {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(c, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) return c;
    ::close(c);
    return -1;
  }
  // The next connection's accepted end (-1 after the bound).
  int take() const { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
  // A connection: its client end and its accepted end.
  std::pair<int, int> connection() const {
    const int c = connect_to();
    return {c, take()};
  }
};

}  // namespace corvane::testing
