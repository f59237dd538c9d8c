#include "runtime/peer_account.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log.hpp"

namespace corvane::runtime {

namespace {

// The states in which a socket still belongs to the process that opened it
// (a time-wait socket has no owner left; the kernel reports it as root's).
constexpr std::uint32_t kOwnedStates = (1U << TCP_ESTABLISHED) | (1U << TCP_SYN_SENT) | (1U << TCP_FIN_WAIT1) |
                                       (1U << TCP_FIN_WAIT2) | (1U << TCP_CLOSE_WAIT) | (1U << TCP_LAST_ACK) |
                                       (1U << TCP_CLOSING);

// The kernel's answer on `netlink` (a NETLINK_SOCK_DIAG socket) for the
// other end of `fd`, asked under `sequence`.
std::optional<std::uint32_t> ask_kernel(int netlink, std::uint32_t sequence, int fd) {
  if (netlink < 0) return std::nullopt;
  sockaddr_in local{}, remote{};
  socklen_t local_len = sizeof(local), remote_len = sizeof(remote);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_len) != 0 || local.sin_family != AF_INET ||
      remote.sin_family != AF_INET) {
    return std::nullopt;
  }
  // The other end's socket: its own address is our peer's, its peer ours.
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } ask{};
  ask.head.nlmsg_len = sizeof(ask);
  ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.head.nlmsg_flags = NLM_F_REQUEST;
  ask.head.nlmsg_seq = sequence;
  ask.req.sdiag_family = AF_INET;
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = kOwnedStates;
  ask.req.id.idiag_sport = remote.sin_port;
  ask.req.id.idiag_dport = local.sin_port;
  ask.req.id.idiag_src[0] = remote.sin_addr.s_addr;
  ask.req.id.idiag_dst[0] = local.sin_addr.s_addr;
  ask.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(netlink, &ask, sizeof(ask), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) !=
      static_cast<ssize_t>(sizeof(ask))) {
    return std::nullopt;
  }
  // The kernel answers within the send; an answer left by an earlier
  // lookup is passed over by its sequence number.
  alignas(nlmsghdr) char reply[8192];
  for (;;) {
    const ssize_t n = ::recv(netlink, reply, sizeof(reply), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    // Each message of the datagram in turn (the kernel aligns them).
    for (std::size_t at = 0; at + sizeof(nlmsghdr) <= std::size_t(n);) {
      const auto* h = reinterpret_cast<const nlmsghdr*>(reply + at);
      if (h->nlmsg_len < sizeof(nlmsghdr) || at + h->nlmsg_len > std::size_t(n)) break;
      at += NLMSG_ALIGN(h->nlmsg_len);
      if (h->nlmsg_seq != ask.head.nlmsg_seq) continue;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return std::nullopt;  // an error: no such socket, or no lookup
      }
      const auto* msg = reinterpret_cast<const inet_diag_msg*>(reinterpret_cast<const char*>(h) + NLMSG_HDRLEN);
      const bool same = msg->id.idiag_sport == remote.sin_port && msg->id.idiag_dport == local.sin_port &&
                        msg->id.idiag_src[0] == remote.sin_addr.s_addr &&
                        msg->id.idiag_dst[0] == local.sin_addr.s_addr;
      if (!same || msg->idiag_state >= 32 || !((1U << msg->idiag_state) & kOwnedStates)) return std::nullopt;
      return msg->idiag_uid;
    }
  }
}

int open_netlink() { return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG); }

// A connection of this process to itself, its accepted end looked up: the
// kernel offers the lookup when it names this program's account.
bool kernel_names_own_connection() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int accepted = -1;
  bool named = false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (listener >= 0 && client >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::listen(listener, 1) == 0 && ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
      ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const int netlink = open_netlink();
    if (accepted >= 0) named = ask_kernel(netlink, 1, accepted) == own_account();
    if (netlink >= 0) ::close(netlink);
  }
  for (int fd : {accepted, client, listener}) {
    if (fd >= 0) ::close(fd);
  }
  return named;
}

}  // namespace

std::uint32_t own_account() { return static_cast<std::uint32_t>(::geteuid()); }

bool peer_accounts_offered() {
  static const bool offered = [] {
    const bool named = kernel_names_own_connection();
    if (!named) {
      log::warn("runtime",
                "nucleul nu spune al cui cont ține celălalt capăt al unei conexiuni locale: ascultătorii țin un "
                "singur loc comun pentru toate conexiunile");
    }
    return named;
  }();
  return offered;
}

PeerAccounts::PeerAccounts() : offered_(peer_accounts_offered()), netlink_(open_netlink()) {
  // Without its own socket every lookup would fail, and the owner's
  // connections would all share the others' few places: the listener keeps
  // one room instead, as where the kernel offers no lookup.
  if (offered_ && netlink_ < 0) {
    offered_ = false;
    log::warn("runtime",
              "socket-ul diagnosticării nucleului nu s-a deschis ({}): ascultătorul ține un singur loc comun pentru "
              "toate conexiunile",
              std::strerror(errno));
  }
}

PeerAccounts::~PeerAccounts() {
  if (netlink_ >= 0) ::close(netlink_);
}

std::optional<std::uint32_t> PeerAccounts::account_of(int fd) { return ask_kernel(netlink_, ++sequence_, fd); }

PeerRoom PeerAccounts::room_of(int fd) {
  if (!offered_) return PeerRoom::own;
  return account_of(fd) == own_account() ? PeerRoom::own : PeerRoom::others;
}

}  // namespace corvane::runtime
