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
// looking up a connection of its own, and said once in the log when not.
bool peer_accounts_offered();

// Which room of a listener a connection belongs to.
enum class PeerRoom : std::uint8_t {
  own,     // this program's account (its tunnel, the owner's browser and tools)
  others,  // any other account, or one whose lookup failed
};

// One netlink socket for the lookups of one listener, made as it starts;
// used from one thread at a time.
class PeerAccounts {
 public:
  PeerAccounts();
  ~PeerAccounts();
  PeerAccounts(const PeerAccounts&) = delete;
  PeerAccounts& operator=(const PeerAccounts&) = delete;

  // The account owning the other end of the TCP connection `fd` (an IPv4
  // socket); none when the kernel does not say.
  std::optional<std::uint32_t> account_of(int fd);

  // own when the other end is this program's account, or when the kernel
  // offers no lookup at all (one room for every connection).
  PeerRoom room_of(int fd);

 private:
  bool offered_;
  int netlink_ = -1;
  std::uint32_t sequence_ = 0;
};

}  // namespace corvane::runtime
