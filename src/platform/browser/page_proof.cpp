/*
 * Compares secrets, reads query parameters, checks challenges and computes hex MACs, with no state
 * kept between calls.
 */
#include "platform/browser/page_proof.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

#include "util/percent.hpp"

namespace corvane::shell {

bool same_secret(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same count from both sides, so the sizes must match first.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    auto part = query.substr(0, amp);
    auto eq = part.find('=');
    // Without "=", eq is npos and the whole part is the name: "t" matches with an empty value, and
    // "a=1&t=x" gives "x" on the second pass.
    if (part.substr(0, eq) == name) {
      return eq == std::string_view::npos ? std::string() : util::form_component_decode(part.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

bool session_challenge_valid(std::string_view c) {
  if (c.size() < 64 || c.size() > 128 || c.size() % 2 != 0) return false;
  return std::all_of(c.begin(), c.end(), [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); });
}

std::string keyed_mac(std::string_view key, std::string_view text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), mac, &len);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  // High half first: 0xA7 becomes "a7", so the 32 bytes of SHA-256 give 64 characters.
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[mac[i] >> 4];
    out += hex[mac[i] & 0xF];
  }
  return out;
}

}  // namespace corvane::shell
