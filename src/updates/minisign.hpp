#pragma once
// minisign signatures (Ed25519 on libsodium): the public key of the updater
// section and the signature files published beside each release package.
// Both the prehashed form ("ED": the file's BLAKE2b-512 is signed) and the
// legacy one ("Ed": the file itself is signed) are accepted; the trusted
// comment is signed too and checked with the global signature.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::updates {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// A public-key file's text ("untrusted comment: ..." then the base64 key
// line). None when the key line is missing or is not an Ed25519 key.
std::optional<MinisignKey> minisign_key_parse(std::string_view file_text);

struct MinisignVerified {
  std::string trusted_comment;  // the signed text after "trusted comment: "
};

struct MinisignOutcome {
  std::optional<MinisignVerified> verified;
  std::string error;  // why not, when not verified
};

// Checks `data` against a signature file's text (four lines: untrusted
// comment, signature, trusted comment, global signature).
MinisignOutcome minisign_verify(const MinisignKey& key, std::string_view signature_text, std::string_view data);

// The value of a "version:" field in a trusted comment (fields are
// separated by white space); none when there is no such field.
std::optional<std::string> minisign_comment_version(std::string_view trusted_comment);

}  // namespace corvane::updates
