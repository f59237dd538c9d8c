/*
 * Checks a request signature by computing it again and comparing the Base64 texts. The URL is
 * first brought into two spellings, without and with a port; each is signed together with the same
 * form, and the first spelling that matches is handed back, so callers learn what was signed and
 * not just that it was valid. Nothing is kept between calls.
 */
#include "telephony/signature.hpp"

#include <algorithm>
#include <array>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "util/base64.hpp"

namespace corvane::telephony {
namespace {

// False for an empty text, so a host that ends in a bare colon is not taken to have a port.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Collects the differing bits of all positions instead of stopping at the first difference, so the
// time taken does not show where the texts part. Only unequal lengths return early.
bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::string twilio_signature_compute(std::string_view auth_token, std::string_view url, const FormParams& params) {
  // Sorted (name, value) pairs with repeats counted once.
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  // The pairs are views into `params`, which must stay unchanged until the data is joined. Fields
  // B=2, A=1, B=2 sort to A=1, B=2, B=2, lose the repeat, and add "A1B2" to the URL.
  pairs.reserve(params.size());
  for (const auto& [name, value] : params) pairs.emplace_back(name, value);
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());

  std::string data(url);
  for (const auto& [name, value] : pairs) {
    data.append(name);
    data.append(value);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_len = 0;
  // SHA-1 gives 20 bytes, fewer than the buffer holds, so `mac_len` decides how much is encoded:
  // 20 bytes become 28 characters.
  HMAC(EVP_sha1(), auth_token.data(), static_cast<int>(auth_token.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(), &mac_len);
  return util::base64_encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac_len));
}

std::pair<std::string, std::string> twilio_signature_url_variants(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return {std::string(url), std::string(url)};
  const std::string_view scheme = url.substr(0, sep);
  const std::string_view rest = url.substr(sep + 3);
  const auto cut = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, cut);
  const std::string_view remainder = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut);
  std::string_view host = authority;
  std::string_view port;
  // Only a last colon followed by nothing but digits marks a port. A bracketed IPv6 host without a
  // port ends in "]", so it stays whole.
  const auto colon = authority.rfind(':');
  if (colon != std::string_view::npos && all_digits(authority.substr(colon + 1))) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // For https, "host/a" gives "host/a" and "host:443/a", while "host:8443/a" gives "host/a" and
  // "host:8443/a".
  if (port.empty()) port = iequals(scheme, "https") ? "443" : "80";
  std::string without;
  without.reserve(url.size());
  without.append(scheme).append("://").append(host).append(remainder);
  std::string with;
  with.reserve(url.size() + 6);
  with.append(scheme).append("://").append(host).append(":").append(port).append(remainder);
  return {std::move(without), std::move(with)};
}

std::optional<std::string> twilio_signature_signed_url(std::string_view auth_token, std::string_view url,
                                                       const FormParams& params, std::string_view signature) {
  // HMAC also accepts an empty key, so without this test an unset token would still produce a
  // signature that could match.
  if (auth_token.empty() || signature.empty()) return std::nullopt;
  auto [without, with] = twilio_signature_url_variants(url);
  if (same_bytes(twilio_signature_compute(auth_token, without, params), signature)) return std::move(without);
  if (same_bytes(twilio_signature_compute(auth_token, with, params), signature)) return std::move(with);
  return std::nullopt;
}

bool twilio_signature_check(std::string_view auth_token, std::string_view url, const FormParams& params,
                            std::string_view signature) {
  return twilio_signature_signed_url(auth_token, url, params, signature).has_value();
}

}  // namespace corvane::telephony
