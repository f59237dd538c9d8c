/*
 * Reads minisign public keys and checks signature files against data held in memory. Both paths
 * split their text into lines, decode the base64 lines and test the decoded size before they read
 * from a fixed offset. Verification tests the algorithm and key id first, then the signature over
 * the data, and last the one over the trusted comment. The comment is handed out only when both
 * signatures match, so minisign_comment_version should be given that comment and not one read
 * straight from a file.
 */
#include "updates/minisign.hpp"

#include <cstring>
#include <vector>

#include <sodium.h>

#include "util/base64.hpp"
#include "util/text.hpp"

namespace corvane::updates {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Both layouts open with a 2-byte algorithm tag and an 8-byte key id, so the signature or key
// itself starts at offset 10; the totals are 74 and 42 bytes.
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
constexpr std::size_t kKeyBytes = 2 + 8 + 32;

// The lines of a small text file, without their "\n" or "\r\n" ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // A final newline adds no empty line: "a\nb\n" and "a\nb" both give two. The views point into
    // `text`, which must outlive them.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool sodium_ready() {
  // sodium_init returns 1 when the library was already started, so only a negative result is a
  // failure. The static runs it once, even with several threads calling.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::optional<MinisignKey> minisign_key_parse(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() < 2) return std::nullopt;
  auto raw = util::base64_decode(util::trim(lines[1]));
  if (!raw || raw->size() != kKeyBytes || raw->compare(0, 2, "Ed") != 0) return std::nullopt;
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

MinisignOutcome minisign_verify(const MinisignKey& key, std::string_view signature_text, std::string_view data) {
  if (!sodium_ready()) return {std::nullopt, "libsodium could not start"};
  const auto lines = lines_of(signature_text);
  if (lines.size() < 4) return {std::nullopt, "the signature file is incomplete"};
  auto sig = util::base64_decode(util::trim(lines[1]));
  if (!sig || sig->size() != kSignatureBytes) return {std::nullopt, "the signature line is not a minisign signature"};
  const bool prehashed = sig->compare(0, 2, "ED") == 0;
  if (!prehashed && sig->compare(0, 2, "Ed") != 0) return {std::nullopt, "unknown signature algorithm"};
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return {std::nullopt, "the signature was made with another key"};
  if (!lines[2].starts_with(kTrustedPrefix)) return {std::nullopt, "the trusted comment is missing"};
  const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  auto global = util::base64_decode(util::trim(lines[3]));
  if (!global || global->size() != 64) return {std::nullopt, "the global signature is not valid"};

  const unsigned char* signature = bytes(*sig) + 10;
  const auto* message = reinterpret_cast<const unsigned char*>(data.data());
  int checked;
  if (prehashed) {
    // The maximum is 64 bytes, the BLAKE2b-512 size that the prehashed form signs. A shorter
    // output would be a different hash, not the start of this one.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, message, data.size(), nullptr, 0);
    checked = crypto_sign_verify_detached(signature, digest, sizeof digest, key.public_key.data());
  } else {
    checked = crypto_sign_verify_detached(signature, message, data.size(), key.public_key.data());
  }
  if (checked != 0) return {std::nullopt, "the signature does not match the file"};

  // The global signature covers the file's signature and the trusted comment.
  std::string signed_comment(sig->data() + 10, 64);
  signed_comment.append(comment);
  if (crypto_sign_verify_detached(bytes(*global), bytes(signed_comment), signed_comment.size(),
                                  key.public_key.data()) != 0)
    return {std::nullopt, "the trusted comment was changed"};
  return {MinisignVerified{std::string(comment)}, {}};
}

std::optional<std::string> minisign_comment_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::size_t pos = 0;
  while (pos < trusted_comment.size()) {
    while (pos < trusted_comment.size() && (trusted_comment[pos] == ' ' || trusted_comment[pos] == '\t')) ++pos;
    std::size_t end = pos;
    while (end < trusted_comment.size() && trusted_comment[end] != ' ' && trusted_comment[end] != '\t') ++end;
    std::string_view field = trusted_comment.substr(pos, end - pos);
    // The first match wins: "timestamp:1 version:2.1.0" gives "2.1.0". A bare "version:" gives an
    // empty string, not none.
    if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
    pos = end;
  }
  return std::nullopt;
}

}  // namespace corvane::updates
