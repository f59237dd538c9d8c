#pragma once
// Zadarma's request signature, as Zadarma documents it: the parameters
// (with format=json) sorted by name and form-encoded into one string, which
// is both sent and signed; the signature is the Base64 of the lower-case
// hexadecimal HMAC-SHA1, keyed with the API secret, of the path, that
// string and the MD5 hexadecimal digest of that string.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::zadarma {

using Params = std::vector<std::pair<std::string, std::string>>;

// The parameters and format=json, stably sorted by raw name, each name and
// value form-encoded, joined with "&".
std::string sorted_query_string(Params params);
// The 56-character signature.
std::string zadarma_sign(std::string_view path, std::string_view query, std::string_view secret);
// "{key}:{signature}", the Authorization header's value.
std::string zadarma_authorization(std::string_view key, std::string_view path, std::string_view query,
                                  std::string_view secret);

}  // namespace corvane::zadarma
