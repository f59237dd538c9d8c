/*
 * Reads single values out of SIP headers, working on copies or views of the text and keeping no
 * state. sip_uri_user does the main work: it finds the URI, strips the scheme, cuts the user part
 * and decodes it, and forwarded_numbers_collect applies it to a list.
 */
#include "telephony/sip/ua/headers.hpp"

#include "util/text.hpp"

namespace corvane::sip {

std::optional<std::string> sip_header_value(const std::vector<stack::SipHeader>& headers, std::string_view name) {
  for (const auto& h : headers) {
    // The wire form "name: value", split at its first colon.
    std::string wire = h.name + ": " + h.value;
    // Since name and value are joined first, a colon inside the name moves the split: name "X:Y"
    // with value "1" is read as "X" with value "Y: 1".
    std::size_t colon = wire.find(':');
    if (colon == std::string::npos) continue;
    if (stack::sip_iequals(util::trim(std::string_view(wire).substr(0, colon)), name)) {
      return std::string(util::trim(std::string_view(wire).substr(colon + 1)));
    }
  }
  return std::nullopt;
}

std::string sip_percent_decode(std::string_view text) {
  const std::string bytes = stack::sip_unescape(text);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    util::Utf8Char ch = util::utf8_next(bytes, at);
    if (ch.valid) {
      out.append(bytes, at, ch.size);
    } else {
      out += "\xEF\xBF\xBD";
    }
    // Invalid bytes are stepped over by ch.size too, so the loop relies on utf8_next never giving
    // size 0.
    at += ch.size;
  }
  return out;
}

std::optional<std::string> sip_uri_user(std::string_view value) {
  std::string_view v = util::trim(value);
  std::string_view uri;
  std::size_t lt = v.find('<');
  std::size_t gt = v.find('>');
  if (lt != std::string_view::npos && gt != std::string_view::npos && lt < gt) {
    uri = v.substr(lt + 1, gt - lt - 1);
  } else {
    // Without angle brackets, what follows the first ';' is a parameter of the header and not of
    // the URI.
    uri = v.substr(0, v.find(';'));
  }
  uri = util::trim(uri);
  // Noted before the scheme is stripped, because text without an '@' is accepted as a user only
  // for tel.
  const bool tel = uri.starts_with("tel:");
  std::string_view rest = uri;
  while (rest.starts_with("sips:")) rest.remove_prefix(5);
  while (rest.starts_with("sip:")) rest.remove_prefix(4);
  while (rest.starts_with("tel:")) rest.remove_prefix(4);
  std::string_view user;
  std::size_t at = rest.find('@');
  if (at != std::string_view::npos) {
    user = rest.substr(0, at);
  } else if (tel) {
    user = rest;
  } else {
    return std::nullopt;
  }
  // Parameters and password are cut off before decoding, so an escaped separator stays part of the
  // user: "a%3Ab:pw@pbx" gives "a:b".
  user = user.substr(0, user.find(';'));
  user = user.substr(0, user.find(':'));
  std::string decoded(util::trim(sip_percent_decode(user)));
  if (decoded.empty()) return std::nullopt;
  return decoded;
}

std::vector<std::string> forwarded_numbers_collect(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    auto user = sip_uri_user(v);
    if (user && !user->empty()) out.push_back(std::move(*user));
  }
  return out;
}

}  // namespace corvane::sip
