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
#include <mutex>
#include <optional>
#include <utility>

#include "base/log.hpp"

namespace corvane::runtime {

namespace {

// The states in which a socket still belongs to the process that opened it
// (a time-wait socket has no owner left; the kernel reports it as root's).
constexpr std::uint32_t kOwnedStates = (1U << TCP_ESTABLISHED) | (1U << TCP_SYN_SENT) | (1U << TCP_FIN_WAIT1) |
                                       (1U << TCP_FIN_WAIT2) | (1U << TCP_CLOSE_WAIT) | (1U << TCP_LAST_ACK) |
                                       (1U << TCP_CLOSING);

// Whether `addr` of a socket the kernel describes in `msg` is `want`: an
// IPv4 socket's own, or an IPv6 socket's IPv4-mapped one (::ffff:a.b.c.d),
// which a dual-stack client connected to an IPv4 listener has (a JVM's
// sockets are IPv6 by default); the kernel answers in its own family.
bool same_ipv4(const inet_diag_msg& msg, const __be32 (&addr)[4], std::uint32_t want) {
  if (msg.idiag_family == AF_INET) return addr[0] == want;
  return msg.idiag_family == AF_INET6 && addr[0] == 0 && addr[1] == 0 && addr[2] == htonl(0xffff) &&
         addr[3] == want;
}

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
                        same_ipv4(*msg, msg->id.idiag_src, remote.sin_addr.s_addr) &&
                        same_ipv4(*msg, msg->id.idiag_dst, local.sin_addr.s_addr);
      if (!same || msg->idiag_state >= 32 || !((1U << msg->idiag_state) & kOwnedStates)) return std::nullopt;
      return msg->idiag_uid;
    }
  }
}

int open_netlink() { return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG); }

// A socket that did not open for want of descriptors or memory may open
// later; any other failure (no such protocol, a filter refusing it) stays.
bool lacks_for_now(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

enum class Offered : std::uint8_t { yes, no, not_now };

// A connection of this process to itself, its accepted end looked up: the
// kernel offers the lookup when it names this program's account; not_now
// when a socket the check needs could not be had just then.
Offered kernel_names_own_connection() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int failed = listener < 0 ? errno : 0;
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0 && failed == 0) failed = errno;
  int accepted = -1;
  Offered offered = Offered::no;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (listener >= 0 && client >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::listen(listener, 1) == 0 && ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
      ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) failed = errno;
    const int netlink = open_netlink();
    if (netlink < 0 && failed == 0) failed = errno;
    if (accepted >= 0 && ask_kernel(netlink, 1, accepted) == own_account()) offered = Offered::yes;
    if (netlink >= 0) ::close(netlink);
  }
  for (int fd : {accepted, client, listener}) {
    if (fd >= 0) ::close(fd);
  }
  return offered == Offered::no && lacks_for_now(failed) ? Offered::not_now : offered;
}

// Found once for the process, as soon as the check could be made.
Offered kernel_offers() {
  static std::mutex mu;
  static std::optional<Offered> known;
  std::lock_guard lock(mu);
  if (known) return *known;
  const Offered now = kernel_names_own_connection();
  if (now == Offered::not_now) return now;
  known = now;
  if (now == Offered::no) {
    log::warn("runtime",
              "nucleul nu spune al cui cont ține celălalt capăt al unei conexiuni locale: ascultătorii țin un "
              "singur loc comun pentru toate conexiunile");
  }
  return now;
}

}  // namespace

std::uint32_t own_account() { return static_cast<std::uint32_t>(::geteuid()); }

bool peer_accounts_offered() { return kernel_offers() == Offered::yes; }

PeerAccounts::PeerAccounts() { ready(); }

PeerAccounts::~PeerAccounts() {
  if (netlink_ >= 0) ::close(netlink_);
}

bool PeerAccounts::ready() {
  if (netlink_ >= 0) return true;
  if (refused_) return false;
  const Offered offered = kernel_offers();
  if (offered == Offered::no) {
    refused_ = true;
    return false;
  }
  const int opened = offered == Offered::yes ? open_netlink() : -1;
  const int error = opened < 0 && offered == Offered::yes ? errno : EMFILE;
  if (opened >= 0) {
    netlink_ = opened;
    if (std::exchange(waiting_, false)) {
      log::info("runtime", "socket-ul diagnosticării nucleului s-a deschis: ascultătorul ține din nou un loc aparte "
                           "pentru conexiunile altor conturi");
    }
    return true;
  }
  // Without its socket every lookup would fail, and the owner's connections
  // would all share the others' few places: the listener keeps one room
  // meanwhile, and tries again at its next connection.
  if (!lacks_for_now(error)) refused_ = true;
  if (!std::exchange(waiting_, true)) {
    log::warn("runtime",
              "socket-ul diagnosticării nucleului nu s-a deschis ({}): ascultătorul ține un singur loc comun pentru "
              "toate conexiunile{}",
              std::strerror(error), refused_ ? "" : " până se poate deschide");
  }
  return false;
}

std::optional<std::uint32_t> PeerAccounts::account_of(int fd) { return ask_kernel(netlink_, ++sequence_, fd); }

PeerRoom PeerAccounts::room_of(int fd) {
  if (!ready()) return PeerRoom::own;
  return account_of(fd) == own_account() ? PeerRoom::own : PeerRoom::others;
}

}  // namespace corvane::runtime
