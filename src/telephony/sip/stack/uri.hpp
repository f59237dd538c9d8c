#pragma once
// SIP, SIPS and tel URIs (RFC 3261 §19.1, RFC 3966): reading with errors a
// person can read, and writing back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::sip::stack {

struct SipUri {
  std::string scheme;  // "sip", "sips" or "tel"
  std::string user;    // tel: the number
  std::optional<std::string> password;
  std::string host;    // IPv6 without brackets; empty for tel
  std::optional<std::uint16_t> port;
  std::vector<std::pair<std::string, std::optional<std::string>>> params;
  std::string headers;  // after "?", as written

  std::optional<std::string> param(std::string_view name) const;  // value ("" for a flag)
  bool has_param(std::string_view name) const;
  // "host" or "host:port"; IPv6 in brackets.
  std::string host_port() const;
  std::string text() const;
  friend bool operator==(const SipUri&, const SipUri&) = default;
};

// The URI, or a sentence saying what is wrong with it.
std::variant<SipUri, std::string> sip_uri_parse(std::string_view text);

// "host:port" as SIP writes it, IPv6 in brackets.
std::string sip_host_port(std::string_view host, std::uint16_t port);

// The URI inside a name-addr ("Name <sip:…>;tag=x") or an addr-spec.
std::string_view sip_name_addr_uri(std::string_view value);
// %XX escapes decoded to bytes; a '%' without two hex digits stays.
std::string sip_unescape(std::string_view text);

// URI equality of RFC 3261 §19.1.4: scheme, user and password exact
// (escapes decoded), host without case, the port only when both or neither
// give one; user, ttl, method, maddr and transport must agree when either
// has them, other parameters only when both have them; headers exact.
bool sip_uri_equal(const SipUri& a, const SipUri& b);

// The entries of a comma list (Contact, Route, Record-Route…); commas inside
// <…> or "…" do not split. Entries trimmed, empty ones dropped.
std::vector<std::string> sip_header_list_split(std::string_view value);

// The URI parameter of our registered Contact that carries its token (the
// one softphones use for their instance, which providers pass through
// unchanged): a call routed to that binding brings it back, so whoever
// holds it can start calls from any address, and no log line shows it.
inline constexpr std::string_view kSipContactTokenParam = "rinstance";

// A header parameter of a name-addr or Via value (after the URI or the
// sent-by), e.g. "tag", "received", "rport", "expires". "" for a flag.
std::optional<std::string> sip_header_param(std::string_view value, std::string_view name);

}  // namespace corvane::sip::stack
