#pragma once
// What a user agent is given about its connection, and the addresses it
// derives from the configuration: the registrar URI and the target the
// transport connects to.
#include <cstdint>
#include <optional>
#include <string>

#include "models/enums.hpp"
#include "models/sip/sip_config.hpp"
#include "telephony/sip/stack/challenge.hpp"

namespace corvane::sip {

struct SipUaAccount {
  std::string id;  // "test" for a connection test of an unsaved connection
  std::string label;
  SipConfig config;
  std::string password;  // never logged, never stored outside the vault
  SipAccountKind kind = SipAccountKind::generic;
};

// The digest credentials that answer the account's challenges.
stack::SipCredentials sip_account_credentials(const SipUaAccount& account);

// "sip:" + server as configured, ":port" when set, ";transport=tcp|tls".
std::string sip_registrar_uri(const SipConfig& config);

// 5061 for TLS, else 5060.
std::uint16_t sip_default_port(SipTransport transport);

struct SipTarget {
  std::string host;
  std::uint16_t port = 5060;
  friend bool operator==(const SipTarget&, const SipTarget&) = default;
};
// "host:port" split at its last colon when only digits follow (a port above
// 65535 gives `fallback`); otherwise the whole text is the host, at `fallback`.
SipTarget sip_split_host_port(const std::string& text, std::uint16_t fallback);

// Where the transport connects: the outbound proxy when one is set (its own
// port after the last colon when only digits follow, else the default
// port), else the server with the configured or default port.
SipTarget sip_connect_target(const SipConfig& config);
// The port the configuration gives that target; none when the server is to
// be located through its SRV records.
std::optional<std::uint16_t> sip_connect_port(const SipConfig& config);

}  // namespace corvane::sip
