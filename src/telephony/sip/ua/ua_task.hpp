#pragma once
// The main task of one running SIP connection: connection attempts with a
// growing wait (2 s doubling to 60 s), each resolving the server, checking
// the route, opening the transport, building the endpoint and the Contact,
// then running the registration loop until it ends.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "i18n/phrase.hpp"
#include "i18n/text.hpp"
#include "telephony/sip/ua/register_loop.hpp"
#include "telephony/sip/ua/shared.hpp"

namespace corvane::sip {

namespace texts {
extern const i18n::Text kNoRoute;
extern const i18n::Text kTcpNoAnswer;
extern const i18n::Text kTlsNoAnswer;
extern const i18n::Text kTlsFailed;
extern const i18n::Text kContactInvalid;
}  // namespace texts

// What one successful connection attempt built.
struct SipAttempt {
  stack::SipAddress local;
  std::shared_ptr<stack::SipEndpoint> endpoint;
  std::shared_ptr<stack::SipDialogLayer> dialogs;
  std::shared_ptr<SipContactCell> contact;
  runtime::CancelToken token;
  boost::asio::ip::address local_ip;
  std::vector<boost::asio::ip::address> resolved;
};

// The located servers of a connection and the one the next attempt takes:
// the next after a failure that RFC 3263 moves on from (a time-out, a
// refused connection, a 503); located again once every one was tried.
struct SipServerRotation {
  std::vector<stack::SipAddress> servers;
  // Every address located for the registrar's and the proxy's names.
  std::vector<boost::asio::ip::address> located;
  std::size_t next = 0;
  bool more() const { return next + 1 < servers.size(); }
};

// Where the user agent's names are resolved: the environment's host lookup,
// else the system's resolver on the process's resolver threads.
SipHostLookup sip_ua_host_lookup(const SipUaEnv& env);

// One connection attempt, to the rotation's next server (located first
// when there is none; without a rotation, the first one located). The
// failure is the sentence to show, kept as a phrase so that a stored status
// words it in the language of each read. Over UDP it binds `udp_port` when
// that is free (0: any port).
boost::asio::awaitable<std::variant<SipAttempt, i18n::Phrase>> sip_connect_attempt(
    const SipUaAccount& account, const SipUaEnv& env, std::uint16_t udp_port = 0,
    SipServerRotation* rotation = nullptr);

// "Connection to the server failed: {}" with the stack's error text.
i18n::Phrase server_connection_failed_error(const std::string& error);

// The wait after `failures` failed attempts: 2, 4, 8, 16, 32, then 60 s.
runtime::Duration sip_attempt_backoff(std::uint32_t failures);

// Creates the shared record, publishes `registering` and starts the task.
SipUaHandle sip_ua_spawn(SipUaEnv env, SipUaAccount account);
boost::asio::awaitable<void> sip_ua_main(std::shared_ptr<SipUaShared> ua);

}  // namespace corvane::sip
