/*
 * Hashes a text with OpenSSL's one-shot EVP call and writes the leading bytes of the digest as
 * hex.
 */
#include "models/mcp/digest.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace corvane {

std::string mcp_sha256_hex(std::string_view text, std::size_t bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // SHA-256 yields 32 bytes, so a larger request still gives 64 digits.
  const std::size_t n = std::min<std::size_t>(bytes, size);
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

}  // namespace corvane
