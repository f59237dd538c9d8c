#pragma once
// The shared record of one running user agent, its registration status and
// the set-up helpers that the running user agents and the connection test
// share: resolving the server, the local address toward it, the TLS check
// of its certificate, and the media address of a call.
//
// Every lock here guards one field, is held for one short copy, lookup,
// insertion or removal, never across a wait, and never two at once.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include "i18n/text.hpp"
#include "app/events.hpp"
#include "models/sip/sip_status.hpp"
#include "runtime/cancel_token.hpp"
#include "runtime/clock.hpp"
#include "runtime/log_throttle.hpp"
#include "runtime/notify.hpp"
#include "runtime/task.hpp"
#include "runtime/poison_mutex.hpp"
#include "telephony/sip/stack/dialog.hpp"
#include "telephony/sip/stack/endpoint.hpp"
#include "telephony/sip/stack/registration.hpp"
#include "telephony/sip/stack/transport.hpp"
#include "telephony/sip/ua/account.hpp"
#include "telephony/sip/ua/locate.hpp"

namespace corvane {
struct AppState;
namespace runtime {
class Runtime;
}
}

namespace corvane::sip {

inline constexpr std::string_view kSipUaModule = "telephony/sip/ua";

namespace texts {
extern const i18n::Text kDnsNotFound;
extern const i18n::Text kDnsNoAnswer;
extern const i18n::Text kDnsNoAddress;
}  // namespace texts

class SipCallHandle;
struct SipUaShared;

// The sources from which a new call (an INVITE outside any dialog) is
// taken over UDP when its Request-URI does not carry the Contact's token:
// every address that the registrar's and proxy's names located to at the
// latest registration, and every source of an answer to our REGISTER or
// OPTIONS. Over TCP and TLS every request arrives on the registration
// connection itself. Others get 403. The same addresses are the account's
// servers for its dialogs: the only first hops to which a challenge inside
// a call is answered with the password's digest. A scanner sends from
// thousands of addresses, under the lock every INVITE takes: each refusal
// costs the same however many came before, and both the log and the status
// warning change at most once a kRefusalNoticePeriod, naming the latest
// source and how many were refused since (the status's change for a
// refusal held back comes at the end of the period, so a provider's new
// address still shows after a scan, and the interface gets no event per
// refusal).
inline constexpr auto kRefusalNoticePeriod = std::chrono::minutes(1);

class SipTrustedSources {
 public:
  explicit SipTrustedSources(runtime::Clock& clock);
  void set_resolved(std::vector<boost::asio::ip::address> addresses);
  // A source of an answer to our REGISTER or OPTIONS (kept for the life of
  // the connection: providers answer from several addresses).
  void add_registrar(boost::asio::ip::address address);
  bool allows(const boost::asio::ip::address& source) const;

  // What the status warning says: the latest source refused, and how many
  // others were refused since the warning before.
  struct Notice {
    boost::asio::ip::address source;
    std::uint64_t others = 0;
  };
  struct Refusal {
    // Write the log line now, saying how many refusals were held back since
    // the line before; none: this one is held back.
    std::optional<std::uint64_t> log;
    // Change the status warning now to this.
    std::optional<Notice> show;
    // Held back: call held_notice() at this time (given once a period).
    std::optional<runtime::TimePoint> notice_due;
  };
  // Counts a refused INVITE from `source`.
  Refusal refuse(const boost::asio::ip::address& source);
  // At a notice_due: the warning for the refusals held back, if any, or
  // (when one changed it meanwhile) the time to ask again.
  struct Held {
    std::optional<Notice> show;
    std::optional<runtime::TimePoint> due_again;
  };
  Held held_notice();

 private:
  runtime::Clock& clock_;
  mutable std::mutex mu_;
  std::set<boost::asio::ip::address> resolved_;
  std::set<boost::asio::ip::address> registrar_;
  runtime::LogThrottle lines_;
  // The warning's own period: when it last changed, the refusals since.
  std::optional<runtime::TimePoint> noticed_at_;
  std::uint64_t held_ = 0;
  boost::asio::ip::address latest_;
  std::optional<runtime::TimePoint> notice_due_;  // a held_notice() call armed for then
};

// The account's servers as its dialogs ask for them (SipTrustedSources::allows
// of the user agent, while it lives): a challenge inside a call is answered
// only on the way to one of them.
stack::SipServerCheck sip_trusted_servers(const std::shared_ptr<SipUaShared>& ua);

// The dialog-event task of a user agent (it receives the dialog states of
// every call dialog, starts the calls and answers in-dialog requests).
using SipDialogTask = std::function<boost::asio::awaitable<void>(
    stack::SipDialogStateReceiver, std::shared_ptr<SipUaShared>, std::shared_ptr<stack::SipDialogLayer>)>;

// What a user agent runs on, given by whoever starts it.
struct SipUaEnv {
  boost::asio::io_context* io = nullptr;
  runtime::Runtime* rt = nullptr;        // the blocking pool and call loops of the call code

  runtime::Clock* clock = nullptr;
  EventSink events;                      // where `sip:status` goes
  std::shared_ptr<AppState> app;         // the application, for the call code
  SipDialogTask dialog_task;             // the dialog-event task
  std::optional<std::string> tls_test_ca;  // trust only this CA (tests and the developer tool)
  stack::SipTimers timers;
  // Time limits of the user agent (defaults; tests shorten none of them, they
  // move the manual clock instead).
  runtime::Duration resolve_limit = std::chrono::seconds(10);
  // How a host's addresses are found; empty: the system's resolver on the
  // process's resolver threads (sip_system_host_lookup).
  SipHostLookup host_lookup;
};

struct SipUaShared {
  SipUaShared(SipUaAccount account, SipUaEnv env);

  SipUaAccount account;
  SipUaEnv env;
  runtime::CancelToken cancel;
  mutable PoisonMutex status_mu;
  SipRegStatus status;
  mutable PoisonMutex calls_mu;
  std::unordered_map<std::string, std::shared_ptr<SipCallHandle>> calls;
  // Calls past the call limit's check and not yet in `calls` (under calls_mu):
  // the limit counts them too, so concurrent INVITEs never exceed it.
  std::uint32_t calls_starting = 0;
  mutable PoisonMutex cancelled_mu;
  // Keys of dialogs that ended before their call was in `calls`, with when
  // (kept 60 s: a call task that never looks must not leave them forever).
  std::unordered_map<std::string, runtime::TimePoint> cancelled_calls;
  mutable PoisonMutex local_ip_mu;
  std::optional<boost::asio::ip::address> local_ip;
  mutable PoisonMutex public_ip_mu;
  std::optional<boost::asio::ip::address> public_ip;
  // Kept across rebuilt connections: the registration's Call-ID, CSeq and
  // binding, the UDP port to bind again, and whether the run registered.
  std::shared_ptr<stack::SipRegistrationState> registration = std::make_shared<stack::SipRegistrationState>();
  std::atomic<std::uint16_t> udp_port{0};
  std::atomic<bool> run_registered{false};
  runtime::Notify wake;
  std::atomic<bool> paused{false};
  std::atomic<bool> finished{false};
  SipTrustedSources trusted;
  // Carried by the registered Contact (a URI parameter, as phones do): an
  // INVITE whose Request-URI has it was routed to us by the registrar.
  const std::string contact_token;

  boost::asio::io_context& io() const { return *env.io; }
  runtime::Clock& clock() const { return *env.clock; }
  const std::string& label() const { return account.label; }
};

// The pair the registry keeps.
struct SipUaHandle {
  std::shared_ptr<SipUaShared> shared;
  runtime::JoinHandle<void> task;
};

// --- status ----------------------------------------------------------------
void sip_status_set_registering(SipUaShared& ua);
void sip_status_set_registering_now(SipUaShared& ua);
void sip_status_set_registered(SipUaShared& ua, std::optional<std::string> public_addr, std::uint32_t expires_s,
                               std::uint32_t other_devices);
void sip_status_set_error(SipUaShared& ua, std::optional<std::uint16_t> status_code, std::string text);
// The same with the text kept unworded beside its words.
void sip_status_set_error(SipUaShared& ua, std::optional<std::uint16_t> status_code, i18n::Phrase words);
void sip_status_set_disabled(SipUaShared& ua);
void sip_status_set_unregistered(SipUaShared& ua);
// A note beside the state (a call refused from an unknown address).
void sip_status_set_warning(SipUaShared& ua, i18n::Phrase words);
// A copy of the status with `active_calls` counted from `calls`.
SipRegStatus sip_status_snapshot(const SipUaShared& ua);
// Sends `sip:status` with `active_calls` counted now.
void sip_status_publish(const SipUaShared& ua, SipRegStatus status);
// Milliseconds since 1970 on the user agent's clock (0 before it).
std::int64_t sip_wall_ms(runtime::Clock& clock);

// The address a call of this user agent writes into its SDP.
boost::asio::ip::address sip_media_address(const SipUaShared& ua);
bool sip_ip_private(const boost::asio::ip::address& ip);

// Waits for the transaction's first final answer; its status, or
// "tranzacție încheiată fără răspuns" when it ends without one.
boost::asio::awaitable<std::variant<int, std::string>> sip_final_response_wait(stack::ClientTxnPtr transaction);

// --- set-up helpers ------------------------------------------------------------
// An IP literal as it is; a name through its A/AAAA records within `limit`,
// the first IPv4 address winning. The failure is the sentence to show.
boost::asio::awaitable<std::variant<stack::SipAddress, std::string>> sip_resolve_server(
    boost::asio::io_context& io, runtime::Clock& clock, std::string host, std::uint16_t port,
    runtime::Duration limit = std::chrono::seconds(10));
// The first IPv4 address of a resolver answer, else the first of any family.
std::optional<boost::asio::ip::address> sip_pick_address(const std::vector<boost::asio::ip::address>& answer);

// The local address the system routes toward `destination` (a UDP connect
// sends nothing); none without a route.
std::optional<boost::asio::ip::address> sip_local_ip_toward(const stack::SipAddress& destination);

// How the server's certificate is checked: with `tls_verify`, chain, name and
// validity against the system roots (or only `test_ca` when given); without,
// nothing is checked. The failure text starts with "TLS: ".
std::variant<stack::SipTlsOptions, std::string> sip_tls_verifier(bool tls_verify,
                                                                 const std::optional<std::string>& test_ca);

// --- waits -----------------------------------------------------------------------
// What ended a wait of the user agent.
enum class SipWake { cancelled, woken, elapsed };

namespace detail {
template <class T>
struct RaceBox {
  runtime::Sender<std::variant<SipWake, T>> tx;
};
}  // namespace detail

// Waits for the first of: `token` cancelled, `wake` raised (when given),
// `deadline` (when given) and `op` done (when given). A raise of `wake` that
// arrived but did not end the wait is kept for the next one. An `op` that
// did not end the wait is dropped.
template <class T>
boost::asio::awaitable<std::variant<SipWake, T>> sip_race(boost::asio::io_context& io, runtime::Clock& clock,
                                                          const runtime::CancelToken& token, runtime::Notify* wake,
                                                          std::optional<runtime::TimePoint> deadline,
                                                          std::optional<boost::asio::awaitable<T>> op) {
  using Item = std::variant<SipWake, T>;
  auto [tx, rx] = runtime::unbounded_channel<Item>();
  auto box = std::make_shared<detail::RaceBox<T>>(detail::RaceBox<T>{std::move(tx)});
  const std::uint64_t cancel_id = token.on_cancel([box] { box->tx.try_send(Item(SipWake::cancelled)); });
  const std::uint64_t wake_id = wake ? wake->on_notify([box] { box->tx.try_send(Item(SipWake::woken)); }) : 0;
  runtime::JoinHandle<void> task;
  if (op) {
    auto body = [](boost::asio::awaitable<T> op, std::shared_ptr<detail::RaceBox<T>> box) -> boost::asio::awaitable<void> {
      T value = co_await std::move(op);
      box->tx.try_send(Item(std::move(value)));
    };
    task = runtime::spawn(io, body(std::move(*op), box), {runtime::current_language_override()});
  }
  Item result(SipWake::elapsed);
  if (deadline) {
    auto got = co_await rx.recv_until(clock, *deadline);
    if (got.has_item()) result = std::move(*got.item);
  } else {
    auto got = co_await rx.recv();
    if (got) result = std::move(*got);
  }
  if (cancel_id) token.remove(cancel_id);
  if (wake && wake_id) wake->remove(wake_id);
  // A raise that came in behind the item that ended the wait stays for the next wait.
  const bool woke = std::holds_alternative<SipWake>(result) && std::get<SipWake>(result) == SipWake::woken;
  for (;;) {
    auto more = rx.try_recv();
    if (!more.has_item()) break;
    if (wake && !woke && std::holds_alternative<SipWake>(*more.item) &&
        std::get<SipWake>(*more.item) == SipWake::woken) {
      wake->notify_one();
    }
  }
  co_return result;
}

// The same without an operation.
boost::asio::awaitable<SipWake> sip_wait_first(boost::asio::io_context& io, runtime::Clock& clock,
                                               const runtime::CancelToken& token, runtime::Notify* wake,
                                               std::optional<runtime::TimePoint> deadline);

// `op` within `limit`: its value, or none when the limit passed first.
template <class T>
boost::asio::awaitable<std::optional<T>> sip_within(boost::asio::io_context& io, runtime::Clock& clock,
                                                    runtime::Duration limit, boost::asio::awaitable<T> op) {
  runtime::CancelToken never;
  auto raced = sip_race<T>(io, clock, never, nullptr, clock.now() + limit, std::move(op));
  auto r = co_await std::move(raced);
  if (auto* v = std::get_if<T>(&r)) co_return std::move(*v);
  co_return std::nullopt;
}

}  // namespace corvane::sip
