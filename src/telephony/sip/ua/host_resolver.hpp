#pragma once
// The system resolver's host lookups (getaddrinfo), on threads of their own.
//
// getaddrinfo blocks, at times for long: an mDNS or LDAP answer, a DNS
// server that does not answer. On the shared blocking pool, a few accounts
// configured by name retrying during an outage held the threads that
// webhook answers and the database need, and the runtime's stop joined each
// one. Here two threads take the lookups in the order asked; at most a
// bounded number wait for them; a lookup whose asker has left is never
// started; an asker that gives up (its limit, its task's cancellation) is
// let go at once, whatever its lookup does; and nothing ever waits for a
// lookup to return: the threads are never joined (the process's exit ends
// one still inside getaddrinfo).
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "telephony/sip/stack/dns.hpp"

namespace corvane::sip {

// getaddrinfo for `host`: its IPv4 and IPv6 addresses, each once, in the
// order the system gives them.
stack::SipDnsAddresses sip_getaddrinfo(const std::string& host);

class SipHostResolver {
 public:
  // The blocking lookup of one host.
  using Lookup = std::function<stack::SipDnsAddresses(const std::string& host)>;
  static constexpr unsigned kThreads = 2;
  static constexpr std::size_t kWaiting = 64;

  explicit SipHostResolver(Lookup lookup = sip_getaddrinfo, unsigned threads = kThreads,
                           std::size_t waiting = kWaiting);
  // Drops the lookups not started; returns at once.
  ~SipHostResolver();
  SipHostResolver(const SipHostResolver&) = delete;
  SipHostResolver& operator=(const SipHostResolver&) = delete;

  // The addresses of `host`; a failure of kind no_answer at once when
  // `waiting` lookups are already queued, or when the resolver is gone
  // before it answered.
  boost::asio::awaitable<stack::SipDnsAddresses> resolve(std::string host);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The process's resolver, with the system's lookup (made at first use).
SipHostResolver& sip_host_resolver();

}  // namespace corvane::sip
