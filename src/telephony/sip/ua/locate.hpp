#pragma once
// Where a SIP server is reached, located as RFC 3263 says for the
// configured transport: an IP address as it is; a name with a port through
// its A/AAAA records; a name without a port through the SRV records of the
// transport (`_sip._udp`, `_sip._tcp`, `_sips._tcp`), each target's
// addresses in priority and weight order, and the name's own addresses at
// the default port when it publishes none. The list is the order in which
// the user agent tries the servers (the next one after a time-out or a 503).
//
// SRV records come from c-ares; a host's addresses (the configured name's
// and each SRV target's) from the host lookup, by default the system's
// resolver, so that names only the machine's name service switch knows
// (`pbx.local` over mDNS, a name from LDAP) are found as every other
// program finds them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "models/enums.hpp"
#include "runtime/clock.hpp"
#include "telephony/sip/stack/dns.hpp"
#include "telephony/sip/stack/transport.hpp"
#include "telephony/sip/ua/host_resolver.hpp"

namespace corvane::sip {

// A host's IPv4 and IPv6 addresses, in the order the resolver gives them.
using SipHostLookup = std::function<boost::asio::awaitable<stack::SipDnsAddresses>(std::string host)>;

// The system's resolver (getaddrinfo: the hosts file, DNS, mDNS, LDAP as
// the name service switch says), which blocks: run on the threads of
// `resolver` (see SipHostResolver), never on a network thread nor on the
// shared blocking pool. While CORVANE_SIP_DNS_SERVERS is set, c-ares answers
// instead, from the test's own DNS server.
SipHostLookup sip_system_host_lookup(SipHostResolver& resolver = sip_host_resolver());

struct SipLocated {
  std::vector<stack::SipAddress> servers;  // in the order to try, never empty
};

// The servers for `host`, all lookups within `limit`, the hosts' addresses
// through `hosts` (empty: sip_system_host_lookup without a runtime). The
// failure is the sentence to show ("DNS: …", naming `host`).
boost::asio::awaitable<std::variant<SipLocated, std::string>> sip_locate_server(
    boost::asio::io_context& io, runtime::Clock& clock, std::string host, std::optional<std::uint16_t> port,
    SipTransport transport, runtime::Duration limit = std::chrono::seconds(10), SipHostLookup hosts = {});

// "_sip._udp.HOST", "_sip._tcp.HOST" or "_sips._tcp.HOST".
std::string sip_srv_name(const std::string& host, SipTransport transport);

// RFC 2782 order: lowest priority first; within a priority, each next
// record drawn with a chance in proportion to its weight (weight 0 records
// placed first, so they are taken only when nothing else is left to draw).
// `pick(n)` gives a number from 0 to n, both included.
std::vector<stack::SipSrvRecord> sip_srv_order(std::vector<stack::SipSrvRecord> records,
                                               const std::function<std::uint32_t(std::uint32_t)>& pick);

// IPv4 addresses first, each family in the order given.
std::vector<boost::asio::ip::address> sip_ipv4_first(std::vector<boost::asio::ip::address> addresses);

}  // namespace corvane::sip
