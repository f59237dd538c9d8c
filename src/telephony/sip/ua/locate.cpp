/*
 * Turns a server name into an ordered list of addresses with ports. An IP literal needs no lookup,
 * and a configured port skips SRV; otherwise the SRV records are put in order, their targets are
 * looked up at the same time, and the results are merged into one list. All lookups for one server
 * share a single limit, set in sip_locate_server. A failure travels as translated text in the
 * string side of `Located`, and a successful result holds at least one server.
 */
#include "telephony/sip/ua/locate.hpp"

#include <algorithm>
#include <random>

#include "i18n/text.hpp"
#include "telephony/sip/ua/account.hpp"
#include "telephony/sip/ua/shared.hpp"

namespace corvane::sip {

namespace asio = boost::asio;

std::string sip_srv_name(const std::string& host, SipTransport transport) {
  switch (transport) {
    case SipTransport::tcp: return "_sip._tcp." + host;
    case SipTransport::tls: return "_sips._tcp." + host;
    default: return "_sip._udp." + host;
  }
}

// Lower priority values come first; within one priority the order is a weighted draw. With weights
// 0, 10 and 30 the sum is 40: a draw of 15 passes the running sums 0 and 10 and takes the third
// record at 40. The next round draws from 0 to 10 among the two left.
std::vector<stack::SipSrvRecord> sip_srv_order(std::vector<stack::SipSrvRecord> records,
                                               const std::function<std::uint32_t(std::uint32_t)>& pick) {
  // Sorting makes each priority one contiguous run, which the group search below depends on.
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.priority < b.priority; });
  std::vector<stack::SipSrvRecord> out;
  out.reserve(records.size());
  for (auto group = records.begin(); group != records.end();) {
    auto end = std::find_if(group, records.end(), [&](const auto& r) { return r.priority != group->priority; });
    std::vector<stack::SipSrvRecord> left(group, end);
    // Zero weights go to the front, so beside weighted records one of them is taken only on a draw
    // of 0.
    std::stable_partition(left.begin(), left.end(), [](const auto& r) { return r.weight == 0; });
    while (!left.empty()) {
      std::uint32_t sum = 0;
      for (const auto& r : left) sum += r.weight;
      // Capped at the sum, so the running total reaches the draw and the loop below finds a record
      // whatever `pick` returns.
      const std::uint32_t drawn = std::min(pick(sum), sum);
      std::uint32_t running = 0;
      auto chosen = left.begin();
      for (auto it = left.begin(); it != left.end(); ++it) {
        running += it->weight;
        if (running >= drawn) {
          chosen = it;
          break;
        }
      }
      out.push_back(std::move(*chosen));
      left.erase(chosen);
    }
    group = end;
  }
  return out;
}

// The order within IPv4 and within IPv6 stays as given.
std::vector<asio::ip::address> sip_ipv4_first(std::vector<asio::ip::address> addresses) {
  std::stable_partition(addresses.begin(), addresses.end(), [](const auto& a) { return a.is_v4(); });
  return addresses;
}

namespace {

// With replaced DNS servers the SIP stack's own lookup is asked instead of the system resolver. It
// is asked for one name, so the front entry is the answer.
asio::awaitable<stack::SipDnsAddresses> system_addresses(SipHostResolver& resolver, std::string host) {
  if (stack::sip_dns_servers_replaced()) {
    auto answers = co_await stack::sip_dns_addresses({host});
    co_return std::move(answers.front());
  }
  co_return co_await resolver.resolve(std::move(host));
}

// Both ends are included, as the weighted draw needs. Each thread has its own engine, so no lock
// is needed.
std::uint32_t random_upto(std::uint32_t n) {
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<std::uint32_t>(0, n)(engine);
}

using Located = std::variant<SipLocated, std::string>;

Located from_addresses(const std::string& host, const stack::SipDnsAddresses& answer, std::uint16_t port) {
  if (auto* err = std::get_if<stack::SipDnsFailure>(&answer)) return i18n::tr(texts::kDnsNotFound, host, err->text);
  SipLocated out;
  for (const auto& ip : sip_ipv4_first(std::get<std::vector<asio::ip::address>>(answer))) {
    out.servers.push_back({ip, port});
  }
  // An empty answer is turned into an error here, so callers need not handle a success without
  // servers.
  if (out.servers.empty()) return i18n::tr(texts::kDnsNoAddress, host);
  return out;
}

// The addresses of each name, asked at the same time; one result per name, in order.
asio::awaitable<std::vector<stack::SipDnsAddresses>> addresses_of_all(asio::io_context& io, const SipHostLookup& hosts,
                                                                      const std::vector<std::string>& names) {
  // All lookups are started before the first is awaited, so the wait is about that of the slowest,
  // not the sum. Joining in the order of `names` keeps each result at its name's index.
  std::vector<runtime::JoinHandle<stack::SipDnsAddresses>> asked;
  for (const auto& name : names) {
    asked.push_back(runtime::spawn(io, hosts(name), {runtime::current_language_override()}));
  }
  std::vector<stack::SipDnsAddresses> out;
  for (auto& a : asked) {
    auto answer = a.join();
    out.push_back(co_await std::move(answer));
  }
  co_return out;
}

// `hosts` and `host` are taken by value so that the coroutine owns them across its waits.
asio::awaitable<Located> locate_name(asio::io_context& io, SipHostLookup hosts, std::string host,
                                     std::optional<std::uint16_t> port, SipTransport transport) {
  if (!port) {
    auto srv = co_await stack::sip_dns_srv(sip_srv_name(host, transport));
    // A failed or empty SRV answer falls through to the plain name. Once records exist, targets
    // without addresses end in an error, not in that fallback.
    if (auto* records = std::get_if<std::vector<stack::SipSrvRecord>>(&srv); records && !records->empty()) {
      // A single target "." says the service is not offered at this domain.
      if (records->size() == 1 && (records->front().target.empty() || records->front().target == ".")) {
        co_return i18n::tr(texts::kDnsNoAddress, host);
      }
      const auto ordered = sip_srv_order(*records, random_upto);
      std::vector<std::string> targets;
      for (const auto& r : ordered) targets.push_back(r.target);
      auto answers = co_await addresses_of_all(io, hosts, targets);
      SipLocated out;
      for (std::size_t i = 0; i < ordered.size(); ++i) {
        // answers[i] belongs to ordered[i]. A target whose lookup failed is skipped, so the
        // remaining ones can still serve.
        auto* found = std::get_if<std::vector<asio::ip::address>>(&answers[i]);
        if (!found) continue;
        for (const auto& ip : sip_ipv4_first(*found)) {
          const stack::SipAddress a{ip, ordered[i].port};
          // Address and port are compared together: the same IP at 5060 and 5070 stays twice,
          // while an exact repeat keeps its first, preferred place.
          if (std::find(out.servers.begin(), out.servers.end(), a) == out.servers.end()) out.servers.push_back(a);
        }
      }
      if (out.servers.empty()) co_return i18n::tr(texts::kDnsNoAddress, host);
      co_return out;
    }
    // No SRV records (or no answer to them): the name itself.
  }
  auto answer = co_await hosts(host);
  co_return from_addresses(host, answer, port.value_or(sip_default_port(transport)));
}

}  // namespace

// The returned function holds a reference, so `resolver` must outlive it and every lookup it
// starts.
SipHostLookup sip_system_host_lookup(SipHostResolver& resolver) {
  return [&resolver](std::string host) { return system_addresses(resolver, std::move(host)); };
}

asio::awaitable<Located> sip_locate_server(asio::io_context& io, runtime::Clock& clock, std::string host,
                                           std::optional<std::uint16_t> port, SipTransport transport,
                                           runtime::Duration limit, SipHostLookup hosts) {
  boost::system::error_code ec;
  auto literal = asio::ip::make_address(host, ec);
  // A literal address is answered without SRV even when no port is set; the transport's default
  // port is used then.
  if (!ec) co_return SipLocated{{stack::SipAddress{literal, port.value_or(sip_default_port(transport))}}};
  if (!hosts) hosts = sip_system_host_lookup();
  // `host` is copied, not moved, because the message for an expired limit still needs it.
  auto raced = sip_within<Located>(io, clock, limit, locate_name(io, std::move(hosts), host, port, transport));
  std::optional<Located> got = co_await std::move(raced);
  if (!got) co_return Located(i18n::tr(texts::kDnsNoAnswer, host));
  co_return std::move(*got);
}

}  // namespace corvane::sip
