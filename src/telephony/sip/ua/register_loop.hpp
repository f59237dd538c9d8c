#pragma once
// The registration loop of a running user agent: it starts the endpoint's
// service, the request loop and the dialog-event task, keeps the account
// registered (digest, Min-Expires, back-off, refresh at half the grant),
// pings the registrar between registrations, watches the local address,
// pauses while calls are switched off, and on stop ends the calls and
// un-registers.
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "i18n/text.hpp"
#include "telephony/sip/stack/dialog.hpp"
#include "telephony/sip/stack/endpoint.hpp"
#include "telephony/sip/ua/request_loop.hpp"
#include "telephony/sip/ua/shared.hpp"

namespace corvane::sip {

namespace texts {
extern const i18n::Text kRegNoAnswerWithin;
extern const i18n::Text kServerAddressInvalid;
}  // namespace texts

struct SipRegisterLoopArgs {
  stack::SipAddress local;  // the local side of the transport
  std::shared_ptr<stack::SipEndpoint> endpoint;
  std::shared_ptr<stack::SipDialogLayer> dialogs;
  std::shared_ptr<SipContactCell> contact;
  runtime::CancelToken attempt;
  boost::asio::ip::address local_ip;
  std::shared_ptr<SipUaShared> ua;
  // What the registrar's and proxy's names resolved to for this attempt.
  std::vector<boost::asio::ip::address> resolved;
  // Another located server is left to try: a REGISTER without an answer or
  // answered 503 ends the loop with kSipNextServer.
  bool more_servers = false;
};

inline constexpr std::string_view kSipNextServer = "următorul server";

// Time limits of the loop.
struct SipRegisterLimits {
  runtime::Duration register_answer = std::chrono::seconds(35);
  runtime::Duration unregister = std::chrono::seconds(3);
  runtime::Duration bye = std::chrono::seconds(2);
  runtime::Duration keepalive_answer = std::chrono::seconds(10);
  runtime::Duration drain_poll = std::chrono::milliseconds(300);
};

// None when the user agent is to end; else why it must be rebuilt (for the
// log: "stiva SIP nu a pornit", "adresă invalidă", "timeout", "adresa IP
// locală s-a schimbat", kSipNextServer, or the transport's own error text).
boost::asio::awaitable<std::optional<std::string>> sip_register_loop(SipRegisterLoopArgs args,
                                                                     SipRegisterLimits limits = {});

// Min-Expires as a number: blanks trimmed, one leading '+' allowed.
std::optional<std::uint32_t> sip_min_expires(const std::optional<std::string>& value);

// The "host:port" a registrar saw us at ("[v6]:port"; the host alone
// without a port).
std::string sip_public_addr_text(const std::string& host, std::optional<std::uint16_t> port);

}  // namespace corvane::sip
