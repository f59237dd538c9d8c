/*
 * Takes SIP, SIPS and tel addresses apart, writes them back, compares them, and picks URIs, list
 * entries and parameters out of header values. sip_uri_parse cuts the text in steps (scheme,
 * headers, userinfo, parameters, then host and port) and gives either a filled SipUri or an error
 * sentence. The parts keep their % escapes, which are decoded only for comparing, so text() writes
 * them as they were read. The header helpers work on raw header text and do not check the URI they
 * find; sip_name_addr_uri yields text that sip_uri_parse can take. Nothing here keeps state
 * between calls.
 */
#include "telephony/sip/stack/uri.hpp"

#include <algorithm>

#include <boost/asio/ip/address.hpp>

#include "telephony/sip/stack/message.hpp"

namespace corvane::sip::stack {

namespace {

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// At most five digits keep v at 99999 or below, so the sum cannot overflow before the range test.
// "05060" gives 5060; "0", "65536", a sign or an empty text give nullopt.
std::optional<std::uint16_t> port_of(std::string_view s) {
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + unsigned(c - '0');
  }
  if (v == 0 || v > 65535) return std::nullopt;
  return std::uint16_t(v);
}

// Turns "transport=tcp;;lr" into transport with the value tcp and lr without a value; the empty
// piece between them is dropped. Only the first '=' divides, so a value may hold more of them.
// "lr" and "lr=" stay distinct (nullopt against ""), which lets text() write each back as it was
// read. Order and duplicates are kept.
void read_params(std::string_view s, SipUri& u) {
  while (!s.empty()) {
    std::size_t semi = s.find(';');
    std::string_view p = s.substr(0, semi);
    if (!p.empty()) {
      std::size_t eq = p.find('=');
      if (eq == std::string_view::npos) {
        u.params.emplace_back(std::string(p), std::nullopt);
      } else {
        u.params.emplace_back(std::string(p.substr(0, eq)), std::string(p.substr(eq + 1)));
      }
    }
    if (semi == std::string_view::npos) break;
    s.remove_prefix(semi + 1);
  }
}

bool host_equal(const std::string& a, const std::string& b) {
  if (sip_iequals(a, b)) return true;
  // Two spellings of one IP address ("::1" and "0:0:0:0:0:0:0:1").
  boost::system::error_code ea, eb;
  // The error_code overloads report a failed parse instead of throwing, which matters because a
  // domain name is a normal input here. Both sides must parse, so two different domain names end
  // as unequal.
  const auto ia = boost::asio::ip::make_address(a, ea);
  const auto ib = boost::asio::ip::make_address(b, eb);
  return !ea && !eb && ia == ib;
}

}  // namespace

std::string sip_unescape(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside s, so a '%' in the last two places is copied as it stands.
    // "%41b" gives "Ab": 4 * 16 + 1 is 65, and i then skips the digits. Decoding is a single pass:
    // "%2541" becomes "%41", not "A".
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool sip_uri_equal(const SipUri& a, const SipUri& b) {
  if (!sip_iequals(a.scheme, b.scheme)) return false;
  if (sip_unescape(a.user) != sip_unescape(b.user)) return false;
  if (a.password.has_value() != b.password.has_value()) return false;
  if (a.password && sip_unescape(*a.password) != sip_unescape(*b.password)) return false;
  // No default port is filled in: a URI without a port differs from one that spells out 5060.
  if (!host_equal(a.host, b.host) || a.port != b.port) return false;
  static constexpr std::string_view kAlways[] = {"user", "ttl", "method", "maddr", "transport"};
  for (std::string_view name : kAlways) {
    auto pa = a.param(name), pb = b.param(name);
    // A flag counts as present with the value "", so it differs from a missing parameter.
    if (pa.has_value() != pb.has_value()) return false;
    if (pa && !sip_iequals(sip_unescape(*pa), sip_unescape(*pb))) return false;
  }
  // Walking the parameters of a is enough, because one that only b has would be ignored anyway.
  for (const auto& [name, value] : a.params) {
    auto other = b.param(name);
    if (other && !sip_iequals(sip_unescape(value.value_or("")), sip_unescape(*other))) return false;
  }
  return a.headers == b.headers;
}

std::vector<std::string> sip_header_list_split(std::string_view value) {
  std::vector<std::string> out;
  int angle = 0;
  bool quote = false;
  std::size_t start = 0;
  auto push = [&](std::size_t end) {
    std::string_view entry = value.substr(start, end - start);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (!entry.empty()) out.emplace_back(entry);
  };
  // In `"Doe, J" <sip:a@b>, <sip:c@d>` the first comma is quoted and the second splits, which
  // gives two entries. A quote or '<' that is never closed keeps the rest of the value in one
  // entry.
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote) {
      // The character after a backslash is skipped, so an escaped quote does not end the quoted
      // text.
      if (c == '\\' && i + 1 < value.size()) {
        ++i;
      } else if (c == '"') {
        quote = false;
      }
    } else if (c == '"') {
      quote = true;
    } else if (c == '<') {
      ++angle;
    } else if (c == '>') {
      // A stray '>' must not take the depth below zero, or later commas would no longer split.
      if (angle > 0) --angle;
    } else if (c == ',' && angle == 0) {
      push(i);
      start = i + 1;
    }
  }
  // The last entry has no comma after it, so it is pushed once the loop ends.
  push(value.size());
  return out;
}

// The first match wins when a name repeats. A flag and an empty value both come back as "", so
// only nullopt means absent.
std::optional<std::string> SipUri::param(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (sip_iequals(k, name)) return v.value_or("");
  }
  return std::nullopt;
}

bool SipUri::has_param(std::string_view name) const { return param(name).has_value(); }

// A colon in the host marks IPv6. Without the brackets "::1" and 5060 would run together as
// "::1:5060", where the port can no longer be told apart.
std::string sip_host_port(std::string_view host, std::uint16_t port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out = "[" + std::string(host) + "]";
  } else {
    out = std::string(host);
  }
  out += ':';
  out += std::to_string(port);
  return out;
}

std::string SipUri::host_port() const {
  if (port) return sip_host_port(host, *port);
  if (host.find(':') != std::string::npos) return "[" + host + "]";
  return host;
}

// The tel test is exact and relies on the lower-case scheme that sip_uri_parse stores. A password
// is written only along with a user.
std::string SipUri::text() const {
  std::string out = scheme + ":";
  if (scheme == "tel") {
    out += user;
  } else {
    if (!user.empty()) {
      out += user;
      if (password) out += ":" + *password;
      out += '@';
    }
    out += host_port();
  }
  for (const auto& [k, v] : params) {
    out += ';';
    out += k;
    if (v) out += "=" + *v;
  }
  if (!headers.empty()) out += "?" + headers;
  return out;
}

std::variant<SipUri, std::string> sip_uri_parse(std::string_view text) {
  SipUri u;
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::string("the address has no scheme (sip:, sips: or tel:)");
  std::string scheme;
  for (char c : text.substr(0, colon)) scheme += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (scheme != "sip" && scheme != "sips" && scheme != "tel") {
    return "unsupported scheme “" + std::string(text.substr(0, colon)) + "”";
  }
  u.scheme = scheme;
  std::string_view rest = text.substr(colon + 1);
  // A whole name-addr fails here; sip_name_addr_uri has to take the URI out first.
  if (std::any_of(rest.begin(), rest.end(), [](char c) { return c == ' ' || c == '\t' || c == '<' || c == '>'; })) {
    return std::string("the address contains a space or an angle bracket");
  }
  // A tel URI has no host or port, so it is complete after its parameters. The number is only
  // checked for being non-empty.
  if (scheme == "tel") {
    std::size_t semi = rest.find(';');
    u.user = std::string(rest.substr(0, semi));
    if (u.user.empty()) return std::string("the tel address has no number");
    if (semi != std::string_view::npos) read_params(rest.substr(semi + 1), u);
    return u;
  }
  // Headers come off first, so an '@' or ';' inside them is not taken for part of the address.
  std::size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    u.headers = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // The last '@' ends the userinfo, and parameters are looked for only behind it:
  // "sip:a;x=1@host;lr" has the user "a;x=1" and the single parameter lr.
  std::size_t at = rest.rfind('@');
  std::string_view hostpart = rest;
  if (at != std::string_view::npos) {
    std::string_view userinfo = rest.substr(0, at);
    hostpart = rest.substr(at + 1);
    std::size_t pc = userinfo.find(':');
    u.user = std::string(userinfo.substr(0, pc));
    if (pc != std::string_view::npos) u.password = std::string(userinfo.substr(pc + 1));
    if (u.user.empty()) return std::string("the address has an empty user before “@”");
  }
  std::size_t semi = hostpart.find(';');
  // An IPv6 reference may hold no ';', so the first ';' ends the host either way.
  std::string_view hp = hostpart.substr(0, semi);
  if (semi != std::string_view::npos) read_params(hostpart.substr(semi + 1), u);
  if (hp.empty()) return std::string("the address has no host");
  if (hp.front() == '[') {
    // For "[::1]:5060" close is 4, the host is the three characters from index 1, and after is
    // ":5060". The brackets are not stored; host_port() puts them back.
    std::size_t close = hp.find(']');
    if (close == std::string_view::npos) return std::string("the IPv6 address has no closing “]”");
    u.host = std::string(hp.substr(1, close - 1));
    if (u.host.empty() || !std::all_of(u.host.begin(), u.host.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
        })) {
      return std::string("the IPv6 address is not valid");
    }
    std::string_view after = hp.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::string("unexpected text after the IPv6 address");
      auto port = port_of(after.substr(1));
      if (!port) return "the port “" + std::string(after.substr(1)) + "” is not a number from 1 to 65535";
      u.port = port;
    }
    return u;
  }
  // An IPv6 address without brackets ends as a port error: "::1" has its first colon at 0, which
  // leaves ":1" as the port.
  std::size_t pc = hp.find(':');
  std::string_view host = hp.substr(0, pc);
  if (pc != std::string_view::npos) {
    auto port = port_of(hp.substr(pc + 1));
    if (!port) return "the port “" + std::string(hp.substr(pc + 1)) + "” is not a number from 1 to 65535";
    u.port = port;
  }
  if (host.empty() || !std::all_of(host.begin(), host.end(), host_char)) {
    return "the host “" + std::string(host) + "” is not a domain name or an IP address";
  }
  u.host = std::string(host);
  return u;
}

// The result is a view into value and must not outlive that text. Without a closed <…>, whatever
// follows the first ';' counts as header parameters: "sip:a@b;tag=x" gives "sip:a@b".
std::string_view sip_name_addr_uri(std::string_view value) {
  std::size_t lt = value.find('<');
  if (lt != std::string_view::npos) {
    std::size_t gt = value.find('>', lt);
    if (gt != std::string_view::npos) return value.substr(lt + 1, gt - lt - 1);
  }
  std::size_t semi = value.find(';');
  std::string_view v = value.substr(0, semi);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

std::optional<std::string> sip_header_param(std::string_view value, std::string_view name) {
  // Parameters follow the closing '>' of a name-addr, else the first ';'.
  std::size_t gt = value.find('>');
  // Starting behind the '>' keeps the URI's own parameters out: in "<sip:a@b;tag=1>;tag=2" the tag
  // is 2.
  std::size_t from = gt != std::string_view::npos ? gt + 1 : 0;
  std::size_t semi = value.find(';', from);
  while (semi != std::string_view::npos) {
    std::size_t next = value.find(';', semi + 1);
    std::string_view p = value.substr(semi + 1, next == std::string_view::npos ? std::string_view::npos : next - semi - 1);
    while (!p.empty() && (p.front() == ' ' || p.front() == '\t')) p.remove_prefix(1);
    while (!p.empty() && (p.back() == ' ' || p.back() == '\t')) p.remove_suffix(1);
    std::size_t eq = p.find('=');
    std::string_view key = p.substr(0, eq);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    if (sip_iequals(key, name)) {
      if (eq == std::string_view::npos) return std::string();
      std::string_view v = p.substr(eq + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      // The size test keeps a lone quote from counting as a pair. Only the outer quotes go;
      // backslash escapes inside stay as written.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
    semi = next;
  }
  return std::nullopt;
}

}  // namespace corvane::sip::stack
