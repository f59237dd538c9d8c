#pragma once
// The registration client: REGISTER to a registrar with one Call-ID and a
// CSeq that grows by one for every request sent, answering one 401 or 407
// challenge with digest credentials. After an answer it tells the expiry
// granted, where the registrar saw us (received/rport) and our binding as
// the registrar lists it (matched by URI equality, none when it lists only
// other devices).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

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

struct SipRegisterCredentials {
  std::string username;
  std::string password;
  std::optional<std::string> auth_username;  // digest user when set and not empty
  std::optional<std::string> realm;          // answer only this realm's challenge when set
};

class SipRegistration {
 public:
  // The address of record is the registrar URI with the user name as its
  // user part.
  SipRegistration(std::shared_ptr<SipEndpoint> endpoint, const SipUri& registrar, SipRegisterCredentials credentials);
  void set_contact(std::string uri) { contact_ = std::move(uri); }
  const std::string& call_id() const { return call_id_; }
  std::uint32_t cseq() const { return cseq_; }
  // One REGISTER (expiry 0 un-registers), with one challenge answered.
  boost::asio::awaitable<SipRegisterOutcome> register_once(std::uint32_t expires);

 private:
  boost::asio::awaitable<SipRegisterOutcome> send_one(SipMessage request);
  SipMessage build(std::uint32_t expires);

  std::shared_ptr<SipEndpoint> endpoint_;
  std::string registrar_uri_;
  std::string aor_;
  SipRegisterCredentials credentials_;
  std::string contact_;
  std::string call_id_;
  std::string from_tag_;
  std::uint32_t cseq_ = 0;
  std::uint32_t nonce_count_ = 0;
};

}  // namespace corvane::sip::stack
