/*
 * Turns a 401 or 407 into the header that answers it, in two steps: one function picks a digest
 * challenge the credentials may answer, the other computes the header for a single request and
 * steps the use count kept in that challenge. The set of realms stands apart, guarded by its own
 * mutex; neither function consults it, so a caller that must limit who gets a digest checks the
 * realm itself between the two steps.
 */
#include "telephony/sip/stack/challenge.hpp"

#include <cstdio>

#include "util/random.hpp"

namespace corvane::sip::stack {

void SipTrustedRealms::add(std::string realm) {
  std::lock_guard lock(mu_);
  realms_.insert(std::move(realm));
}

bool SipTrustedRealms::contains(std::string_view realm) const {
  std::lock_guard lock(mu_);
  return realms_.find(realm) != realms_.end();
}

std::optional<SipChallenge> sip_challenge_of(const SipMessage& answer, const SipCredentials& who) {
  if (answer.request || (answer.status != 401 && answer.status != 407)) return std::nullopt;
  const bool proxy = answer.status == 407;
  auto digest = digest_challenge_choose(answer.headers_named(proxy ? "Proxy-Authenticate" : "WWW-Authenticate"));
  if (!digest) return std::nullopt;
  if (who.realm && !who.realm->empty() && *who.realm != digest->realm) return std::nullopt;
  return SipChallenge{proxy, std::move(*digest), 0};
}

std::variant<SipHeader, std::string> sip_challenge_answer(SipChallenge& c, const SipCredentials& who,
                                                          std::string_view method, std::string_view uri) {
  auto random = random_bytes(16);
  if (!random) return random.error().message;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string cnonce;
  for (std::uint8_t b : *random) {
    cnonce += kHex[b >> 4];
    cnonce += kHex[b & 15];
  }
  // Eight hex digits and the terminating NUL. The count is raised before it is printed, so a fresh
  // challenge (uses 0) sends 00000001 and its next use 00000002.
  char nc[9];
  std::snprintf(nc, sizeof nc, "%08x", ++c.uses);
  const std::string& user = who.auth_username && !who.auth_username->empty() ? *who.auth_username : who.username;
  return SipHeader{c.proxy ? "Proxy-Authorization" : "Authorization",
                   digest_authorization(c.digest, {user, who.password}, method, uri, cnonce, nc)};
}

}  // namespace corvane::sip::stack
