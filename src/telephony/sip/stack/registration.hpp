#pragma once
// The registration client: REGISTER to a registrar with one Call-ID and a
// CSeq that grows by one for every request sent, answering the challenges
// of the way (a proxy's 407, then the registrar's 401) with digest
// credentials and reusing their nonces for the next requests. After an
// answer it tells the expiry granted, where the registrar saw us
// (received/rport of that very answer, `received` only as an IP address)
// and our binding as the registrar lists it (matched by URI equality, none
// when it lists only other devices).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "telephony/sip/stack/challenge.hpp"
#include "telephony/sip/stack/endpoint.hpp"
#include "telephony/sip/stack/uri.hpp"

namespace corvane::sip::stack {

struct SipRegisterOutcome {
  std::optional<SipMessage> response;  // the final answer
  std::optional<std::string> error;    // no final answer: "timeout" or the transport's text
  std::uint32_t granted = 0;           // 0 when the answer names no expiry
  std::optional<std::string> seen_host;
  std::optional<std::uint16_t> seen_port;
  std::optional<std::string> contact;  // our binding as the registrar lists it
  bool contact_listed = false;         // a 2xx listed our binding
  std::optional<SipAddress> source;    // where the final answer came from
};

// What a registration keeps across rebuilt connections (RFC 3261 §10.2.4):
// one Call-ID whose CSeq only grows, the challenges last answered, the
// realms that challenged it (the only ones our dialogs answer), and the
// binding a 2xx last confirmed (none after un-registering).
struct SipRegistrationState {
  SipRegistrationState() : call_id(SipEndpoint::new_call_id()), from_tag(SipEndpoint::new_tag()) {}
  std::mutex mu;
  std::string call_id;
  std::string from_tag;
  std::uint32_t cseq = 0;
  std::vector<SipChallenge> challenges;  // one of each kind at most
  std::shared_ptr<SipTrustedRealms> realms = std::make_shared<SipTrustedRealms>();
  std::string bound;
};

class SipRegistration {
 public:
  // The address of record is the registrar URI with the user name as its
  // user part. Without a state of its own the client starts a new one.
  SipRegistration(std::shared_ptr<SipEndpoint> endpoint, const SipUri& registrar, SipCredentials credentials,
                  std::shared_ptr<SipRegistrationState> state = nullptr);
  // Our binding. While a 2xx confirmed another one (an earlier connection's,
  // or ours before the registrar told where it sees us), every REGISTER
  // also removes that one (expires=0).
  void set_contact(std::string uri);
  std::string call_id() const;
  std::uint32_t cseq() const;
  // One REGISTER (expiry 0 un-registers), its challenges answered.
  boost::asio::awaitable<SipRegisterOutcome> register_once(std::uint32_t expires);

 private:
  boost::asio::awaitable<SipRegisterOutcome> send_one(SipMessage request);
  std::variant<SipMessage, std::string> build(std::uint32_t expires);
  std::string contact() const;

  std::shared_ptr<SipEndpoint> endpoint_;
  std::string registrar_uri_;
  std::string aor_;
  SipCredentials credentials_;
  std::shared_ptr<SipRegistrationState> state_;
  std::string contact_;  // under state_->mu
};

}  // namespace corvane::sip::stack
