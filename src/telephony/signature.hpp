#pragma once
// Twilio's request signature: the Base64 of an HMAC-SHA1, keyed with the
// account's auth token, over the URL the carrier called followed by the
// POST parameters (names in byte order, each name's distinct values in byte
// order, name and value concatenated without separators). Carriers sign
// the URL either with or without its port, so both are tried.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::telephony {

// A URL-encoded form as decoded, in body order; repeated names kept.
using FormParams = std::vector<std::pair<std::string, std::string>>;

// The 28-character signature of `url` and `params` under `auth_token`
// (any length of key).
std::string twilio_signature_compute(std::string_view auth_token, std::string_view url, const FormParams& params);

// The two spellings of a URL a carrier may have signed: without its port,
// and with it (the explicit port, else 443 for https in any letter case,
// else 80). A text without "://" gives itself twice.
std::pair<std::string, std::string> twilio_signature_url_variants(std::string_view url);

// The spelling of `url` (of the two) that `signature` signs with `params`,
// if either does: with the signature, what the carrier signed, however the
// body was spelled. An empty token or signature is never valid; texts are
// compared byte for byte in a time that does not depend on where they
// differ.
std::optional<std::string> twilio_signature_signed_url(std::string_view auth_token, std::string_view url,
                                                       const FormParams& params, std::string_view signature);

// Whether `signature` is the one of `url` (either spelling) and `params`.
bool twilio_signature_check(std::string_view auth_token, std::string_view url, const FormParams& params,
                            std::string_view signature);

}  // namespace corvane::telephony
