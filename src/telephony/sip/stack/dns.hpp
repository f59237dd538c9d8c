#pragma once
// Name lookups for locating SIP servers, through c-ares: the SRV records of
// a service name and the A/AAAA addresses of names. Every lookup has a
// channel of its own on the executor of the task that asks (its sockets and
// timer wait there, so no network thread ever blocks on the network), and
// reads the system's resolver configuration when it is made.
//
// c-ares reads the hosts file and resolv.conf but not the system's name
// service switch (mDNS, LDAP): a host's own addresses are the system
// resolver's to give (sip_system_host_lookup), and c-ares answers them only
// for the test server below.
//
// CORVANE_SIP_DNS_SERVERS ("127.0.0.1:5353", several separated by commas)
// replaces the system's name servers: it exists for pointing the lookups at
// a test server on loopback, and a warning is logged while it is set.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

namespace corvane::sip::stack {

inline constexpr std::string_view kSipDnsServersVariable = "CORVANE_SIP_DNS_SERVERS";

struct SipSrvRecord {
  std::string target;
  std::uint16_t port = 0;
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  friend bool operator==(const SipSrvRecord&, const SipSrvRecord&) = default;
};

// Why a lookup gave nothing: the name (or the record asked) does not exist,
// no server answered, or anything else; `text` is the resolver's own words.
struct SipDnsFailure {
  enum class Kind { not_found, no_answer, failed } kind = Kind::failed;
  std::string text;
};

template <class T>
using SipDnsResult = std::variant<T, SipDnsFailure>;

using SipDnsAddresses = SipDnsResult<std::vector<boost::asio::ip::address>>;

// The SRV records of `service_name` ("_sip._udp.example.com"), as published.
boost::asio::awaitable<SipDnsResult<std::vector<SipSrvRecord>>> sip_dns_srv(std::string service_name);

// The IPv4 and IPv6 addresses of each name (the hosts file, then DNS), asked
// at the same time; one result per name, in order.
boost::asio::awaitable<std::vector<SipDnsAddresses>> sip_dns_addresses(std::vector<std::string> names);

// Whether CORVANE_SIP_DNS_SERVERS is set.
bool sip_dns_servers_replaced();

}  // namespace corvane::sip::stack
