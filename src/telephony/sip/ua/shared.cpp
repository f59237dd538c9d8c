/*
 * Holds the state that a user agent's tasks share, with the helpers that set up its connection.
 * The status setters go through one function that edits the record under its lock and publishes a
 * real change after releasing it. Trusted sources answer the address check and also ration the
 * refusal warnings, in two steps: refuse() counts and may arm a notice, held_notice() later
 * collects what was held back. Other values are copied out under their own lock before the next
 * lock is taken. The wait at the end is a thin form of the race template.
 */
#include "telephony/sip/ua/shared.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log_text.hpp"
#include "base/log.hpp"
#include "telephony/sip/call/handle.hpp"
#include "telephony/sip/ua/locate.hpp"
#include "util/net_error_text.hpp"

namespace corvane::sip {

namespace asio = boost::asio;

namespace texts {
CORVANE_TEXT(kDnsNotFound, "sip.dns.not_found", "DNS: „{}” nu a putut fi găsit ({}).",
             "DNS: “{}” couldn't be found ({}).", "DNS: impossibile trovare «{}» ({}).",
             "DNS: no se ha podido encontrar «{}» ({}).");
CORVANE_TEXT(kDnsNoAnswer, "sip.dns.no_answer", "DNS: „{}” nu a răspuns în 10 s.",
             "DNS: “{}” didn't respond within 10 s.", "DNS: «{}» non ha risposto entro 10 s.",
             "DNS: «{}» no ha respondido en 10 s.");
CORVANE_TEXT(kDnsNoAddress, "sip.dns.no_address", "DNS: „{}” nu are adrese.", "DNS: “{}” has no addresses.",
             "DNS: «{}» non ha indirizzi.", "DNS: «{}» no tiene direcciones.");
}  // namespace texts

// ---------------------------------------------------------------- trusted sources

SipTrustedSources::SipTrustedSources(runtime::Clock& clock) : clock_(clock), lines_(kRefusalNoticePeriod, clock) {}

// Replaces the whole set, so an address that the names no longer resolve to drops out, unless it
// is also in registrar_, which only grows.
void SipTrustedSources::set_resolved(std::vector<asio::ip::address> addresses) {
  std::lock_guard lock(mu_);
  resolved_ = std::set<asio::ip::address>(addresses.begin(), addresses.end());
}

void SipTrustedSources::add_registrar(asio::ip::address address) {
  std::lock_guard lock(mu_);
  registrar_.insert(address);
}

bool SipTrustedSources::allows(const asio::ip::address& source) const {
  std::lock_guard lock(mu_);
  return resolved_.contains(source) || registrar_.contains(source);
}

// Example with the one-minute period: a refusal at 0 s is shown at once with others 0. Those at 10
// s and 20 s are held, and the first of them arms a notice for 60 s. held_notice() at 60 s then
// names the source of 20 s with others 1.
SipTrustedSources::Refusal SipTrustedSources::refuse(const asio::ip::address& source) {
  Refusal out;
  // The log line has its own throttle, so a refusal can be logged while its warning is held back,
  // or the reverse.
  out.log = lines_.pass();
  const runtime::TimePoint now = clock_.now();
  std::lock_guard lock(mu_);
  latest_ = source;
  if (!noticed_at_ || now - *noticed_at_ >= kRefusalNoticePeriod) {
    // Reads the count and clears it in one step, so no refusal is reported in two warnings.
    out.show = Notice{source, std::exchange(held_, 0)};
    noticed_at_ = now;
    return out;
  }
  ++held_;
  // Armed once a period; again when the one armed never came (its
  // connection was rebuilt before it).
  if (!notice_due_ || *notice_due_ < now) {
    notice_due_ = *noticed_at_ + kRefusalNoticePeriod;
    out.notice_due = notice_due_;
  }
  return out;
}

SipTrustedSources::Held SipTrustedSources::held_notice() {
  const runtime::TimePoint now = clock_.now();
  std::lock_guard lock(mu_);
  if (held_ == 0) {  // a refusal since then told it already
    notice_due_.reset();
    return {};
  }
  // A refusal shown after this call was armed has restarted the period, so the notice moves to the
  // new end rather than changing the warning twice within a minute.
  if (noticed_at_ && now - *noticed_at_ < kRefusalNoticePeriod) {
    notice_due_ = *noticed_at_ + kRefusalNoticePeriod;
    return {std::nullopt, notice_due_};
  }
  notice_due_.reset();
  noticed_at_ = now;
  // latest_ is itself one of the held refusals, hence the minus one; held_ is at least 1 here, so
  // it cannot wrap.
  return {Notice{latest_, std::exchange(held_, 0) - 1}, std::nullopt};
}

stack::SipServerCheck sip_trusted_servers(const std::shared_ptr<SipUaShared>& ua) {
  // The weak pointer lets a dialog keep this check without keeping the user agent alive. Once the
  // agent is gone, no address passes.
  return [weak = std::weak_ptr<SipUaShared>(ua)](const asio::ip::address& ip) {
    auto ua = weak.lock();
    return ua && ua->trusted.allows(ip);
  };
}

// ---------------------------------------------------------------- record

SipUaShared::SipUaShared(SipUaAccount a, SipUaEnv e)
    : account(std::move(a)), env(std::move(e)), trusted(*env.clock), contact_token(stack::SipEndpoint::new_tag()) {
  // Set directly, without lock or event: nothing else can reach the object during construction.
  status.state = SipRegState::registering;
  status.since = sip_wall_ms(*env.clock);
}

std::int64_t sip_wall_ms(runtime::Clock& clock) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

namespace {

// Takes calls_mu, so callers must not hold another of the record's locks. Without a lock the count
// reads 0.
std::uint32_t call_count(const SipUaShared& ua) {
  auto lock = ua.calls_mu.lock();
  return lock ? std::uint32_t(ua.calls.size()) : 0;
}

// The common rule of the setters: after a stop request only the final
// update passes; an unchanged status keeps its `since` and is not published.
template <class F>
void change_status(SipUaShared& ua, F&& apply) {
  // Keeps a late answer from overwriting the status during a stop. Whoever ends the run must set
  // `finished` before its last setter, or that update is dropped too.
  if (ua.cancel.is_cancelled() && !ua.finished.load()) return;
  SipRegStatus copy;
  {
    auto lock = ua.status_mu.lock();
    if (!lock) return;
    SipRegStatus before = ua.status;
    apply(ua.status);
    // The setters leave `since` alone, so the same error reported on each retry keeps the time
    // when it first appeared and sends no event.
    if (ua.status == before) return;
    ua.status.since = sip_wall_ms(ua.clock());
    copy = ua.status;
  }
  // Published from a copy once status_mu is released, because publishing locks calls_mu.
  sip_status_publish(ua, std::move(copy));
}

}  // namespace

void sip_status_set_registering(SipUaShared& ua) {
  change_status(ua, [](SipRegStatus& s) {
    // An error stays visible while the next attempt runs, so a failing account does not flicker
    // between two states at each retry.
    if (s.state != SipRegState::error) s.state = SipRegState::registering;
  });
}

// Unlike the setter above, this replaces an error state too; the error text and code stay in the
// record until another setter changes them.
void sip_status_set_registering_now(SipUaShared& ua) {
  change_status(ua, [](SipRegStatus& s) { s.state = SipRegState::registering; });
}

// A refresh that brings the same values changes nothing and sends no event. A warning survives
// registration.
void sip_status_set_registered(SipUaShared& ua, std::optional<std::string> public_addr, std::uint32_t expires_s,
                               std::uint32_t other_devices) {
  change_status(ua, [&](SipRegStatus& s) {
    s.state = SipRegState::registered;
    s.error.reset();
    s.error_phrase.reset();
    s.status_code = 200;
    s.expires_s = expires_s;
    s.public_addr = public_addr;
    s.other_devices = other_devices;
  });
}

namespace {

void set_error(SipUaShared& ua, std::optional<std::uint16_t> status_code, std::string text,
               std::optional<i18n::Phrase> words) {
  // Logged before the status rule applies, so a repeated error, or one after a stop request, still
  // reaches the log.
  log::warn(kSipUaModule, "sip[{}]: {}", ua.label(), log::outside_text(text));
  change_status(ua, [&](SipRegStatus& s) {
    s.state = SipRegState::error;
    s.error = text;
    s.error_phrase = words;
    s.status_code = status_code;
  });
}

}  // namespace

void sip_status_set_error(SipUaShared& ua, std::optional<std::uint16_t> status_code, std::string text) {
  // Passing no phrase clears that of an earlier error, which would otherwise stay paired with this
  // text.
  set_error(ua, status_code, std::move(text), std::nullopt);
}

void sip_status_set_error(SipUaShared& ua, std::optional<std::uint16_t> status_code, i18n::Phrase words) {
  std::string text = i18n::phrase_text(words);
  set_error(ua, status_code, std::move(text), std::move(words));
}

// Leaves other_devices and public_addr as they were; sip_status_set_unregistered() also zeroes the
// device count.
void sip_status_set_disabled(SipUaShared& ua) {
  change_status(ua, [](SipRegStatus& s) {
    s.state = SipRegState::disabled;
    s.error.reset();
    s.error_phrase.reset();
    s.status_code.reset();
    s.expires_s.reset();
    s.warning.reset();
    s.warning_phrase.reset();
  });
}

void sip_status_set_unregistered(SipUaShared& ua) {
  change_status(ua, [](SipRegStatus& s) {
    s.state = SipRegState::disabled;
    s.error.reset();
    s.error_phrase.reset();
    s.status_code.reset();
    s.expires_s.reset();
    s.other_devices = 0;
    s.warning.reset();
    s.warning_phrase.reset();
  });
}

// Changes neither state nor error; the note stays until a newer warning replaces it or the account
// is disabled or unregistered.
void sip_status_set_warning(SipUaShared& ua, i18n::Phrase words) {
  std::string text = i18n::phrase_text(words);
  change_status(ua, [&](SipRegStatus& s) {
    s.warning = text;
    s.warning_phrase = words;
  });
}

SipRegStatus sip_status_snapshot(const SipUaShared& ua) {
  SipRegStatus copy;
  {
    auto lock = ua.status_mu.lock();
    if (lock) copy = ua.status;
  }
  copy.active_calls = call_count(ua);
  // Rewording touches the copy alone, so the stored texts that change_status() compares stay the
  // same.
  i18n::phrase_reword(copy.error, copy.error_phrase);
  i18n::phrase_reword(copy.warning, copy.warning_phrase);
  return copy;
}

void sip_status_publish(const SipUaShared& ua, SipRegStatus status) {
  // Overwrites whatever count the caller's copy held, since calls come and go without a status
  // change.
  status.active_calls = call_count(ua);
  events_send(ua.env.events, events_envelope_sip_status(SipStatusEvent{ua.account.id, std::move(status)}));
}

// ---------------------------------------------------------------- media address

bool sip_ip_private(const asio::ip::address& ip) {
  if (ip.is_v4()) {
    const auto b = ip.to_v4().to_bytes();
    // The masks cut ranges out of the second byte: & 0xF0 == 16 takes 172.16 to 172.31 (31 gives
    // 16, 32 gives 32), and & 0xC0 == 64 takes 100.64 to 100.127, the carrier NAT range. Loopback
    // and link-local count as private too.
    return b[0] == 10 || b[0] == 127 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 169 && b[1] == 254) || (b[0] == 100 && (b[1] & 0xC0) == 64);
  }
  const auto v6 = ip.to_v6();
  const auto b = v6.to_bytes();
  // & 0xFE folds FC and FD, the unique local addresses, into one test; the last term is
  // link-local, FE80 to FEBF.
  return v6.is_loopback() || (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

// The public address wins only when the local one is private and the public one is not. If both
// are private, or the local one is already public, the local address is used.
asio::ip::address sip_media_address(const SipUaShared& ua) {
  // Loopback is the fallback while no local address has been recorded.
  asio::ip::address local = asio::ip::make_address_v4("127.0.0.1");
  {
    auto lock = ua.local_ip_mu.lock();
    if (lock && ua.local_ip) local = *ua.local_ip;
  }
  std::optional<asio::ip::address> pub;
  {
    auto lock = ua.public_ip_mu.lock();
    if (lock) pub = ua.public_ip;
  }
  if (!pub) return local;
  if (pub->is_v4() == local.is_v4() && *pub == local) return local;
  if (!sip_ip_private(local)) return local;
  if (sip_ip_private(*pub)) return local;
  return *pub;
}

asio::awaitable<std::variant<int, std::string>> sip_final_response_wait(stack::ClientTxnPtr transaction) {
  for (;;) {
    auto answer = co_await transaction->next();
    if (!answer) co_return std::string("tranzacție încheiată fără răspuns");
    // Provisional answers are passed over: a 180 goes round again, while a 200 or a 486 ends the
    // wait.
    if (!answer->request && answer->status >= 200) co_return answer->status;
  }
}

// ---------------------------------------------------------------- set-up helpers

std::optional<asio::ip::address> sip_pick_address(const std::vector<asio::ip::address>& answer) {
  for (const auto& a : answer) {
    if (a.is_v4()) return a;
  }
  // front() on an empty vector is undefined, so the empty answer is caught first.
  if (answer.empty()) return std::nullopt;
  return answer.front();
}

asio::awaitable<std::variant<stack::SipAddress, std::string>> sip_resolve_server(asio::io_context& io,
                                                                                 runtime::Clock& clock,
                                                                                 std::string host,
                                                                                 std::uint16_t port,
                                                                                 runtime::Duration limit) {
  using Out = std::variant<stack::SipAddress, std::string>;
  auto locating = sip_locate_server(io, clock, std::move(host), port, SipTransport::udp, limit);
  auto located = co_await std::move(locating);
  if (auto* err = std::get_if<std::string>(&located)) co_return Out(std::move(*err));
  // Later candidates are dropped; front() needs a successful lookup to carry at least one server.
  co_return Out(std::get<SipLocated>(located).servers.front());
}

std::optional<asio::ip::address> sip_local_ip_toward(const stack::SipAddress& destination) {
  const bool v4 = destination.ip.is_v4();
  int fd = ::socket(v4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<asio::ip::address> out;
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (v4) {
    auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
    sa->sin_family = AF_INET;
    // Port 0 stands for none given and becomes 5060, SIP's default.
    sa->sin_port = htons(destination.port ? destination.port : 5060);
    auto bytes = destination.ip.to_v4().to_bytes();
    std::memcpy(&sa->sin_addr, bytes.data(), 4);
    len = sizeof(sockaddr_in);
  } else {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(destination.port ? destination.port : 5060);
    auto bytes = destination.ip.to_v6().to_bytes();
    std::memcpy(&sa->sin6_addr, bytes.data(), 16);
    // A link-local IPv6 destination is ambiguous without its interface, so the scope goes along.
    sa->sin6_scope_id = destination.ip.to_v6().scope_id();
    len = sizeof(sockaddr_in6);
  }
  // Connecting a UDP socket makes the kernel pick a route and a source address, which
  // getsockname() then reads back. If either call fails, the result stays empty and the socket is
  // still closed.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) {
    sockaddr_storage local{};
    socklen_t llen = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) == 0) {
      if (local.ss_family == AF_INET) {
        auto* sa = reinterpret_cast<sockaddr_in*>(&local);
        asio::ip::address_v4::bytes_type b;
        std::memcpy(b.data(), &sa->sin_addr, 4);
        out = asio::ip::address_v4(b);
      } else if (local.ss_family == AF_INET6) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&local);
        asio::ip::address_v6::bytes_type b;
        std::memcpy(b.data(), &sa->sin6_addr, 16);
        out = asio::ip::address_v6(b, sa->sin6_scope_id);
      }
      // An all-zero address names no interface, so it is reported as no result.
      if (out && out->is_unspecified()) out.reset();
    }
  }
  ::close(fd);
  return out;
}

std::variant<stack::SipTlsOptions, std::string> sip_tls_verifier(bool tls_verify,
                                                                 const std::optional<std::string>& test_ca) {
  stack::SipTlsOptions options;
  options.verify = tls_verify;
  // Returns before any store is read, so a missing trust store cannot fail a connection that does
  // not verify.
  if (!tls_verify) return options;
  // The roots are loaded once here so that a broken trust store shows as
  // its own failure rather than as a failed handshake.
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  // The context is only a trial load and is discarded; the options carry the CA's path, not the
  // loaded roots. Without test_ca, ca_file stays unset.
  if (test_ca) {
    ctx.load_verify_file(*test_ca, ec);
    options.ca_file = test_ca;
  } else {
    ctx.set_default_verify_paths(ec);
  }
  if (ec) return "TLS: " + net_error_text(ec);
  return options;
}

asio::awaitable<SipWake> sip_wait_first(asio::io_context& io, runtime::Clock& clock, const runtime::CancelToken& token,
                                        runtime::Notify* wake, std::optional<runtime::TimePoint> deadline) {
  // The int is a placeholder type: with no operation passed, the result can hold only a SipWake,
  // so the get below cannot throw. With neither deadline nor wake, cancelling the token is what
  // ends the wait.
  auto raced = sip_race<int>(io, clock, token, wake, deadline, std::nullopt);
  auto r = co_await std::move(raced);
  co_return std::get<SipWake>(r);
}

}  // namespace corvane::sip
