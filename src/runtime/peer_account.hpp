#pragma once
// Whose process holds the other end of a loopback connection. Both
// listeners are bound to 127.0.0.1, so the other end is a socket of this
// machine, and the kernel says whose it is through its socket diagnostics
// over netlink (as `ss -e` reads them; no privilege needed): one exact
// lookup by the connection's addresses and ports.
#include <cstdint>
#include <optional>

namespace corvane::runtime {

// The account this program runs under (its effective user id).
std::uint32_t own_account();

// Whether the kernel answers such lookups: found once for the process, by
// looking up a connection of its own, and said once in the log when not
// (false, and asked again next time, while the sockets of that check cannot
// be had for want of descriptors).
bool peer_accounts_offered();

// Which room of a listener a connection belongs to.
enum class PeerRoom : std::uint8_t {
  own,     // this program's account (its tunnel, the owner's browser and tools)
  others,  // any other account, or one whose lookup failed
};

// One netlink socket for the lookups of one listener, made as it starts;
// used from one thread at a time. A socket that could not be made then (no
// descriptor left at a restart) is made again at a later connection: until
// it is, every connection shares one room, and the log says when it is not
// and when it is again.
class PeerAccounts {
 public:
  PeerAccounts();
  ~PeerAccounts();
  PeerAccounts(const PeerAccounts&) = delete;
  PeerAccounts& operator=(const PeerAccounts&) = delete;

  // The account owning the other end of the TCP connection `fd` (an IPv4
  // socket; the other end may be an IPv6 one, connected to its IPv4-mapped
  // address); none when the kernel does not say.
  std::optional<std::uint32_t> account_of(int fd);

  // own when the other end is this program's account, or when no lookup
  // can be made (one room for every connection).
  PeerRoom room_of(int fd);

 private:
  // Whether lookups can be made: the socket opened, now or before.
  bool ready();

  int netlink_ = -1;
  bool refused_ = false;  // the lookup is not offered, nor will it be
  bool waiting_ = false;  // the socket did not open: the log said so
  std::uint32_t sequence_ = 0;
};

}  // namespace corvane::runtime
