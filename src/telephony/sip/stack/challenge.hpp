#pragma once
// Answering a 401 or 407 with an account's digest credentials: which
// challenge of the answer is taken, and the Authorization or
// Proxy-Authorization header that answers it for one request. A challenge
// kept for later requests steps its nonce count with every use (RFC 7616
// §3.4); a new nonce starts again at 00000001.
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "telephony/sip/stack/digest.hpp"
#include "telephony/sip/stack/message.hpp"

namespace corvane::sip::stack {

struct SipCredentials {
  std::string username;
  std::string password;
  std::optional<std::string> auth_username;  // digest user when set and not empty
  std::optional<std::string> realm;          // answer only this realm's challenge when set
};

struct SipChallenge {
  bool proxy = false;  // 407 / Proxy-Authenticate
  DigestChallenge digest;
  std::uint32_t uses = 0;  // requests answered with this nonce so far
};

// The realms whose challenges inside a dialog get our digest: those that
// challenged our own REGISTER (the registrar's, an outbound proxy's). A far
// end of a call names any realm it likes; answering it would hand it a
// digest of the password to guess offline. Written by the registration,
// read by the dialogs, from any thread.
class SipTrustedRealms {
 public:
  void add(std::string realm);
  bool contains(std::string_view realm) const;

 private:
  mutable std::mutex mu_;
  std::set<std::string, std::less<>> realms_;
};

// The challenge of a 401 or 407 answer that `who` answers; none for other
// answers, without a digest challenge we speak, or for another realm than
// the one set.
std::optional<SipChallenge> sip_challenge_of(const SipMessage& answer, const SipCredentials& who);

// The header answering `c` for a request of `method` to `uri`, with the
// next nonce count; the error text when no cnonce could be made.
std::variant<SipHeader, std::string> sip_challenge_answer(SipChallenge& c, const SipCredentials& who,
                                                          std::string_view method, std::string_view uri);

}  // namespace corvane::sip::stack
