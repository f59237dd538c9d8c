/*
 * Builds the authorization text of a request: the parameters are put into one sorted, encoded
 * query, which is signed together with the path and the secret, and the key goes in front. The
 * signature covers the query as text, so the request has to carry that same string.
 */
#include "telephony/zadarma/sign.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>

#include "engine/memory/engine_lists.hpp"
#include "util/base64.hpp"

namespace corvane::zadarma {

namespace {

void append_hex(std::string& out, const unsigned char* bytes, std::size_t n) {
  static constexpr char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < n; ++i) {
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 0x0F];
  }
}

}  // namespace

std::string sorted_query_string(Params params) {
  // Added before the sort so that it takes its place in the order and is signed too:
  // `pbx_number=100` becomes `format=json&pbx_number=100`.
  params.emplace_back("format", "json");
  std::stable_sort(params.begin(), params.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += engine::form_encode(name);
    out += '=';
    out += engine::form_encode(value);
  }
  return out;
}

std::string zadarma_sign(std::string_view path, std::string_view query, std::string_view secret) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int md_len = 0;
  EVP_Digest(query.data(), query.size(), md.data(), &md_len, EVP_md5(), nullptr);
  std::string signed_text;
  signed_text.reserve(path.size() + query.size() + 32);
  signed_text += path;
  signed_text += query;
  append_hex(signed_text, md.data(), md_len);

  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_len = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(), mac.data(), &mac_len);
  std::string hex;
  hex.reserve(40);
  append_hex(hex, mac.data(), mac_len);
  // Base64 is taken over the 40 hex characters of the SHA-1 HMAC, not over its 20 raw bytes.
  return util::base64_encode(hex);
}

std::string zadarma_authorization(std::string_view key, std::string_view path, std::string_view query,
                                  std::string_view secret) {
  std::string out(key);
  out += ':';
  out += zadarma_sign(path, query, secret);
  return out;
}

}  // namespace corvane::zadarma
