#pragma once
// HTTP digest authentication as SIP uses it (RFC 2617, RFC 7616, RFC 3261
// §22): reading WWW-Authenticate / Proxy-Authenticate challenges, choosing
// one, and computing the Authorization / Proxy-Authorization value.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sip::stack {

enum class DigestAlgorithm { md5, sha256 };

struct DigestChallenge {
  std::string realm;
  std::string nonce;
  std::optional<std::string> opaque;
  DigestAlgorithm algorithm = DigestAlgorithm::md5;
  bool qop_auth = false;  // "auth" offered
  bool stale = false;
};

// Reads one challenge value ("Digest realm=…, nonce=…"); none when it is
// not a digest challenge or names an algorithm we do not speak.
std::optional<DigestChallenge> digest_challenge_parse(std::string_view value);
// Of the challenges of one answer: a SHA-256 one when offered (RFC 8760
// lists it first), else the first MD5 one.
std::optional<DigestChallenge> digest_challenge_choose(const std::vector<std::string_view>& values);

struct DigestCredentials {
  std::string username;
  std::string password;
};

// The hex response of RFC 2617 §3.2.2 (qop "auth" with `cnonce` and `nc`,
// or without qop).
std::string digest_response(const DigestChallenge& c, const DigestCredentials& who, std::string_view method,
                            std::string_view uri, std::string_view cnonce, std::string_view nc);
// The full header value: Digest username=…, realm=…, nonce=…, uri=…,
// response=…, algorithm=…, [cnonce=…, qop=auth, nc=…,] [opaque=…].
std::string digest_authorization(const DigestChallenge& c, const DigestCredentials& who, std::string_view method,
                                 std::string_view uri, std::string_view cnonce, std::string_view nc);

// Lower-case hex of MD5 / SHA-256 over `data`.
std::string digest_hash_hex(DigestAlgorithm algorithm, std::string_view data);

}  // namespace corvane::sip::stack
