/*
 * Parses SIP digest challenges and builds the Authorization value that answers one. A header value
 * goes through auth_params, which splits it into name and value pairs, and digest_challenge_parse
 * turns those into a DigestChallenge; digest_challenge_choose runs that over several values and
 * keeps one. digest_authorization then formats the answer and takes its hash from digest_response,
 * which uses digest_hash_hex for each step. Nothing is kept between calls, so the caller supplies
 * the cnonce and the nc count.
 */
#include "telephony/sip/stack/digest.hpp"

#include <openssl/evp.h>

#include "telephony/sip/stack/message.hpp"

namespace corvane::sip::stack {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits "a=1, b=\"x, y\", c" at the commas outside quotes.
std::vector<std::pair<std::string, std::string>> auth_params(std::string_view s) {
  // For realm="a, b", qop=auth the result is (realm, a, b as one value) and (qop, auth). A bare
  // word gives a pair with an empty value, and a pair without a name is dropped.
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ',')) ++i;
    std::size_t key_start = i;
    while (i < s.size() && s[i] != '=' && s[i] != ',') ++i;
    std::string key(trim(s.substr(key_start, i - key_start)));
    std::string value;
    if (i < s.size() && s[i] == '=') {
      ++i;
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
      if (i < s.size() && s[i] == '"') {
        ++i;
        while (i < s.size() && s[i] != '"') {
          // A backslash makes the next character literal, so an escaped quote does not end the
          // value. A backslash that is the very last character is kept as it is.
          if (s[i] == '\\' && i + 1 < s.size()) ++i;
          value += s[i++];
        }
        // An unterminated quoted value runs to the end of the input and is still accepted.
        if (i < s.size()) ++i;  // closing quote
      } else {
        std::size_t v_start = i;
        while (i < s.size() && s[i] != ',') ++i;
        value = std::string(trim(s.substr(v_start, i - v_start)));
      }
    }
    if (!key.empty()) out.emplace_back(std::move(key), std::move(value));
    while (i < s.size() && s[i] != ',') ++i;
  }
  return out;
}

// Puts back the escapes that auth_params removed, so a realm or nonce returns to the server as it
// was quoted.
std::string quote_param(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string digest_hash_hex(DigestAlgorithm algorithm, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const EVP_MD* type = algorithm == DigestAlgorithm::md5 ? EVP_md5() : EVP_sha256();
  EVP_Digest(data.data(), data.size(), md, &len, type, nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    // High half first: the byte 0xAF gives 10 and 15, hence "af". MD5 comes out as 32 characters
    // and SHA-256 as 64.
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

std::optional<DigestChallenge> digest_challenge_parse(std::string_view value) {
  value = trim(value);
  // The length test comes first because value[6] is read below. The blank after the scheme keeps a
  // longer word such as "DigestX" from matching.
  if (value.size() < 7 || !sip_iequals(value.substr(0, 6), "Digest") || (value[6] != ' ' && value[6] != '\t')) {
    return std::nullopt;
  }
  DigestChallenge c;
  bool have_nonce = false;
  // A parameter that appears twice takes its last value, and unknown names are ignored.
  for (auto& [k, v] : auth_params(value.substr(7))) {
    if (sip_iequals(k, "realm")) {
      c.realm = v;
    } else if (sip_iequals(k, "nonce")) {
      c.nonce = v;
      have_nonce = true;
    } else if (sip_iequals(k, "opaque")) {
      c.opaque = v;
    } else if (sip_iequals(k, "stale")) {
      c.stale = sip_iequals(v, "true");
    } else if (sip_iequals(k, "algorithm")) {
      if (sip_iequals(v, "MD5")) {
        c.algorithm = DigestAlgorithm::md5;
      } else if (sip_iequals(v, "SHA-256")) {
        c.algorithm = DigestAlgorithm::sha256;
      } else {
        return std::nullopt;  // -sess variants and others are not spoken
      }
    } else if (sip_iequals(k, "qop")) {
      // Entries are compared whole: "auth-int, auth" sets the flag at the second entry, while
      // "auth-int" alone leaves it false and the answer is then computed without qop.
      std::string_view list = v;
      while (!list.empty()) {
        std::size_t comma = list.find(',');
        if (sip_iequals(trim(list.substr(0, comma)), "auth")) c.qop_auth = true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
    }
  }
  if (!have_nonce) return std::nullopt;
  return c;
}

std::optional<DigestChallenge> digest_challenge_choose(const std::vector<std::string_view>& values) {
  std::optional<DigestChallenge> md5;
  for (std::string_view v : values) {
    auto c = digest_challenge_parse(v);
    if (!c) continue;
    if (c->algorithm == DigestAlgorithm::sha256) return c;
    if (!md5) md5 = c;
  }
  return md5;
}

std::string digest_response(const DigestChallenge& c, const DigestCredentials& who, std::string_view method,
                            std::string_view uri, std::string_view cnonce, std::string_view nc) {
  auto h = [&](std::string_view s) { return digest_hash_hex(c.algorithm, s); };
  // The hash covers the unquoted values; quoting belongs to the header text alone.
  std::string ha1 = h(who.username + ":" + c.realm + ":" + who.password);
  std::string ha2 = h(std::string(method) + ":" + std::string(uri));
  if (c.qop_auth) {
    return h(ha1 + ":" + c.nonce + ":" + std::string(nc) + ":" + std::string(cnonce) + ":auth:" + ha2);
  }
  return h(ha1 + ":" + c.nonce + ":" + ha2);
}

std::string digest_authorization(const DigestChallenge& c, const DigestCredentials& who, std::string_view method,
                                 std::string_view uri, std::string_view cnonce, std::string_view nc) {
  // The cnonce and nc written below must be the ones hashed here, or the server computes another
  // response.
  std::string out = "Digest username=" + quote_param(who.username) + ", realm=" + quote_param(c.realm) +
                    ", nonce=" + quote_param(c.nonce) + ", uri=" + quote_param(uri) +
                    ", response=" + quote_param(digest_response(c, who, method, uri, cnonce, nc)) +
                    ", algorithm=" + (c.algorithm == DigestAlgorithm::md5 ? "MD5" : "SHA-256");
  if (c.qop_auth) {
    out += ", cnonce=" + quote_param(cnonce) + ", qop=auth, nc=" + std::string(nc);
  }
  if (c.opaque) out += ", opaque=" + quote_param(*c.opaque);
  return out;
}

}  // namespace corvane::sip::stack
