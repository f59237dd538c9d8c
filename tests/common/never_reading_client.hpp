#pragma once
// A client that asks a loopback listener for answers and never reads them,
// and how a test sees that the listener has closed its end meanwhile.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::testing {

// Connects `fd` to 127.0.0.1:port: whether it did.
inline bool loopback_connect(int fd, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// A socket on 127.0.0.1:port that has sent `asks` and reads nothing, with a
// small receive buffer so that the answers soon fill every buffer between
// (`fd`, when given, is the socket to use).
inline int never_reading_client(std::uint16_t port, std::string_view asks, int fd = -1) {
  if (fd < 0) fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  if (!loopback_connect(fd, port)) std::abort();
  if (::send(fd, asks.data(), asks.size(), MSG_NOSIGNAL) != ssize_t(asks.size())) std::abort();
  return fd;
}

// The listener's end of the client's socket `fd` has left the established
// state (the listener closed it) before `within`. A client that reads
// nothing may never see the close, queued behind the answers: the end is
// looked up in the system's table of this network (/proc/self/net/tcp) by
// the two ports.
// The listener's end of the client's socket `fd` as the table names it (its
// address and the client's); empty when `fd` has no address.
inline std::string listener_end_text(std::uint16_t listener_port, int fd) {
  sockaddr_in mine{};
  socklen_t len = sizeof mine;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &len) != 0) return {};
  char ends[64];
  std::snprintf(ends, sizeof ends, "0100007F:%04X 0100007F:%04X", unsigned(listener_port),
                unsigned(ntohs(mine.sin_port)));
  return ends;
}

inline bool listener_end_closed(std::uint16_t listener_port, int fd, std::chrono::steady_clock::duration within) {
  const std::string ends = listener_end_text(listener_port, fd);
  if (ends.empty()) return false;
  const auto end = std::chrono::steady_clock::now() + within;
  for (;;) {
    std::ifstream table("/proc/self/net/tcp");
    bool established = false;
    for (std::string line; std::getline(table, line);) {
      const auto at = line.find(ends);
      if (at != std::string::npos) established = line.substr(at + ends.size(), 3) == " 01";
    }
    if (!established) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The listener has read all that each of the clients' sockets `fds` sent
// (its ends hold nothing unread) before `within`: what the listener made of
// it has been stamped. Looked up as above.
inline bool listener_ends_drained(std::uint16_t listener_port, const std::vector<int>& fds,
                                  std::chrono::steady_clock::duration within) {
  std::vector<std::string> ends;
  for (int fd : fds) {
    ends.push_back(listener_end_text(listener_port, fd));
    if (ends.back().empty()) return false;
  }
  const auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    std::ifstream table("/proc/self/net/tcp");
    std::set<std::string> drained;
    for (std::string line; std::getline(table, line);) {
      // "sl local remote st tx_queue:rx_queue ...": the listener's end is
      // the one whose local address is the listener's.
      const auto at = line.find(':');
      if (at == std::string::npos || line.size() < at + 2 + 27 + 4 + 17) continue;
      const std::string end = line.substr(at + 2, 27);
      const std::string rx = line.substr(at + 2 + 27 + 4 + 9, 8);
      if (rx == "00000000") drained.insert(end);
    }
    bool all = true;
    for (const auto& e : ends) all = all && drained.contains(e);
    if (all) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The listener on `listener_port` leaves `waiting` connections in its
// listen queue, not taken (its table row, in the listening state, counts
// them), before `within`. Looked up as above.
inline bool listener_queue_holds(std::uint16_t listener_port, std::size_t waiting,
                                 std::chrono::steady_clock::duration within) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X 00000000:0000 0A", unsigned(listener_port));
  char count[16];
  std::snprintf(count, sizeof count, "%08X", unsigned(waiting));
  const auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    std::ifstream table("/proc/self/net/tcp");
    for (std::string line; std::getline(table, line);) {
      // "sl local remote st tx_queue:rx_queue ...": a listener's rx_queue
      // is how many wait to be taken.
      const auto at = line.find(local);
      if (at != std::string::npos && line.substr(at + std::string_view(local).size() + 10, 8) == count) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The listener has taken every connection waiting in its listen queue.
inline bool listener_took_all(std::uint16_t listener_port, std::chrono::steady_clock::duration within) {
  return listener_queue_holds(listener_port, 0, within);
}

}  // namespace corvane::testing
