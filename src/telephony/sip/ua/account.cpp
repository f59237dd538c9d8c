/*
 * Derives credentials, the registrar URI and connect addresses from a connection's configuration,
 * keeping no state. sip_connect_target and sip_connect_port choose between proxy and server by the
 * same test and must stay in step: one fills in a default port, the other tells whether a port was
 * configured at all.
 */
#include "telephony/sip/ua/account.hpp"

#include <algorithm>

namespace corvane::sip {

stack::SipCredentials sip_account_credentials(const SipUaAccount& account) {
  const SipConfig& c = account.config;
  return {c.username, account.password, c.auth_username, c.realm};
}

std::string sip_registrar_uri(const SipConfig& config) {
  std::string uri = "sip:" + config.server;
  if (config.port) uri += ":" + std::to_string(*config.port);
  if (config.transport == SipTransport::tcp) uri += ";transport=tcp";
  if (config.transport == SipTransport::tls) uri += ";transport=tls";
  return uri;
}

std::uint16_t sip_default_port(SipTransport transport) { return transport == SipTransport::tls ? 5061 : 5060; }

SipTarget sip_split_host_port(const std::string& text, std::uint16_t fallback) {
  std::size_t colon = text.rfind(':');
  // An empty tail or a non-digit in it leaves the text whole: "pbx:" stays the host "pbx:".
  if (colon != std::string::npos && colon + 1 < text.size() &&
      std::all_of(text.begin() + colon + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::uint64_t v = 0;
    // Stops once v passes 65535, so a long run of digits cannot overflow: "pbx:700000" stops at
    // 70000 and gives "pbx" at `fallback`.
    for (std::size_t i = colon + 1; i < text.size() && v <= 65535; ++i) v = v * 10 + unsigned(text[i] - '0');
    return {text.substr(0, colon), v <= 65535 ? std::uint16_t(v) : fallback};
  }
  return {text, fallback};
}

SipTarget sip_connect_target(const SipConfig& config) {
  const std::uint16_t fallback = sip_default_port(config.transport);
  if (config.outbound_proxy) return sip_split_host_port(*config.outbound_proxy, fallback);
  return {config.server, config.port.value_or(fallback)};
}

std::optional<std::uint16_t> sip_connect_port(const SipConfig& config) {
  if (!config.outbound_proxy) return config.port;
  // 0 marks "no port" here, so an explicit ":0" also gives none.
  const std::uint16_t port = sip_split_host_port(*config.outbound_proxy, 0).port;
  if (port == 0) return std::nullopt;
  return port;
}

}  // namespace corvane::sip
