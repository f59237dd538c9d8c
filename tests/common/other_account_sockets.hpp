#pragma once
// TCP sockets made by a child running as another user: the kernel counts a
// socket as its maker's, so connections made from them come from that
// account. Needs root (to run the child as another user).
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace corvane::testing {

inline constexpr unsigned kOtherAccount = 65534;  // nobody

// A one-byte message with room for one descriptor.
struct OneFdMessage {
  char byte = 's';
  iovec io{&byte, 1};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  OneFdMessage() {
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = space;
    msg.msg_controllen = sizeof(space);
  }
  OneFdMessage(const OneFdMessage&) = delete;
  OneFdMessage& operator=(const OneFdMessage&) = delete;
};

// `count` unconnected IPv4 TCP sockets made as `uid`; empty when not root or
// when the child failed.
inline std::vector<int> other_account_sockets(std::size_t count, unsigned uid = kOtherAccount) {
  std::vector<int> out;
  if (::geteuid() != 0) return out;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return out;
  const pid_t child = ::fork();
  if (child == 0) {
    // Only calls that are safe after a fork: make each socket and pass it on.
    ::close(pair[0]);
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      OneFdMessage m;
      msghdr& msg = m.msg;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
      if (fd < 0 || ::sendmsg(pair[1], &msg, 0) != 1) ::_exit(3);
      ::close(fd);
    }
    ::_exit(0);
  }
  ::close(pair[1]);
  while (child > 0 && out.size() < count) {
    OneFdMessage m;
    msghdr& msg = m.msg;
    if (::recvmsg(pair[0], &msg, MSG_CMSG_CLOEXEC) != 1) break;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    if (!c || c->cmsg_type != SCM_RIGHTS) break;
    int fd;
    std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
    out.push_back(fd);
  }
  ::close(pair[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  if (out.size() < count) {
    for (int fd : out) ::close(fd);
    out.clear();
  }
  return out;
}

}  // namespace corvane::testing
