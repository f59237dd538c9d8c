/*
 * Normalises and checks a SIP configuration in a single pass over its own by-value copy, returning
 * at the first rule that fails, so no half-normalised configuration comes back. The helpers above
 * the main function cut views out of the caller's text, and the main function copies those views
 * into fresh strings before it overwrites the field they point into. Later checks work on values
 * that earlier steps have already trimmed, so the order of the steps matters. Some numbers are
 * silently pulled into range, while others are refused with a message.
 */
#include "telephony/sip/validate.hpp"

#include <algorithm>
#include <charconv>

#include "util/text.hpp"

namespace corvane::sip {

namespace texts {
// The wordings after the key stand in a fixed order: Romanian, English, Italian, Spanish.
CORVANE_TEXT(kValidateName, "sip.validate.name", "Dă un nume conexiunii (ex. „Asterisk birou”).",
             "Give the connection a name (e.g. “Office Asterisk”).",
             "Dai un nome alla connessione (es. «Asterisk ufficio»).",
             "Ponle un nombre a la conexión (p. ej. «Asterisk oficina»).");
CORVANE_TEXT(kValidateIpTrunk, "sip.validate.ip_trunk",
             "Trunchiul pe IP (fără înregistrare) va fi disponibil în curând: cere un IP public.",
             "IP-based trunks (no registration) are coming soon: they need a public IP.",
             "I trunk su IP (senza registrazione) sono in arrivo: richiedono un IP pubblico.",
             "Los trunks por IP (sin registro) llegarán pronto: requieren una IP pública.");
CORVANE_TEXT(kValidateServer, "sip.validate.server",
             "Serverul SIP e un nume de domeniu sau o adresă IP (ex. 192.168.1.20 sau pbx.example.com).",
             "The SIP server is a domain name or an IP address (e.g. 192.168.1.20 or pbx.example.com).",
             "Il server SIP è un nome di dominio o un indirizzo IP (es. 192.168.1.20 o pbx.example.com).",
             "El servidor SIP es un nombre de dominio o una dirección IP (p. ej. 192.168.1.20 o pbx.example.com).");
CORVANE_TEXT(kValidateUser, "sip.validate.user", "Utilizatorul SIP (extensia) e obligatoriu, fără spații sau „@”.",
             "The SIP user (extension) is required, with no spaces or “@”.",
             "L'utente SIP (interno) è obbligatorio, senza spazi né «@».",
             "El usuario SIP (extensión) es obligatorio, sin espacios ni «@».");
CORVANE_TEXT(kValidateDidHeader, "sip.validate.did_header",
             "Scrie numele headerului din care se citește numărul apelat.",
             "Enter the name of the header the called number is read from.",
             "Inserisci il nome dell'header da cui si legge il numero chiamato.",
             "Escribe el nombre del header del que se lee el número llamado.");
// The limits are written out in the wording, so they must change together with the check for
// generic accounts below.
CORVANE_TEXT(kValidateExpiry, "sip.validate.expiry",
             "Expirarea înregistrării trebuie să fie între 60 și 7200 de secunde.",
             "Registration expiry must be between 60 and 7200 seconds.",
             "La scadenza della registrazione deve essere tra 60 e 7200 secondi.",
             "La caducidad del registro debe estar entre 60 y 7200 segundos.");
CORVANE_TEXT(kValidateCodecs, "sip.validate.codecs", "Alege cel puțin un codec (G.722, PCMU sau PCMA).",
             "Choose at least one codec (G.722, PCMU or PCMA).", "Scegli almeno un codec (G.722, PCMU o PCMA).",
             "Elige al menos un códec (G.722, PCMU o PCMA).");
}  // namespace texts

namespace {

// Removes the prefix as often as it repeats, so "sip:sip:pbx" becomes "pbx". The prefix must not
// be empty, or the loop would not end. The result is a view into the caller's text and must not
// outlive it.
std::string_view strip_prefixes(std::string_view s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

// None when blank after trimming, else the trimmed text.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = util::trim(*text);
  if (t.empty()) return std::nullopt;
  // An own copy, because callers assign the result to the very field the view points into.
  return std::string(t);
}

// The host is a view into the text that was split; the port is a plain value and stays usable
// after that text changes.
struct HostPort {
  std::string_view host;
  std::optional<std::uint16_t> port;
};

// Splits "host:port" at the last colon when only digits follow it; an
// unbracketed IPv6 address, a trailing lone colon and a non-numeric tail
// stay whole in the host.
HostPort split_host_port(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return {text, std::nullopt};
  const std::string_view before = text.substr(0, colon);
  const std::string_view after = text.substr(colon + 1);
  // An earlier colon keeps the text whole: "::1" would otherwise be cut into a host ":" and port
  // 1.
  if (before.find(':') != std::string_view::npos || after.empty()) return {text, std::nullopt};
  if (!std::all_of(after.begin(), after.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return {text, std::nullopt};
  }
  std::uint64_t value = 0;
  bool too_big = false;
  for (char c : after) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps the value at 655359 or below, so a long run of digits cannot
    // overflow it.
    if (value > 65535) {
      too_big = true;
      break;
    }
  }
  // "pbx:70000" gives the host "pbx" and no port, which leaves the separately configured port to
  // decide.
  if (too_big) return {before, std::nullopt};
  return {before, static_cast<std::uint16_t>(value)};
}

}  // namespace

Result<SipConfig> sip_account_input_validate(SipAccountKind kind, std::string_view label, SipConfig config) {
  if (util::trim(label).empty()) return app_error_invalid_input(i18n::tr(texts::kValidateName));
  // Tested before the connection fields, so an IP trunk with a label gets this answer whatever
  // else is filled in.
  if (config.mode == SipMode::ip_trunk) {
    return app_error_with_message(codes::coming_soon, i18n::tr(texts::kValidateIpTrunk));
  }

  std::string_view server = util::trim(config.server);
  server = strip_prefixes(server, "sips:");
  server = strip_prefixes(server, "sip:");
  // Trims again for a blank after the scheme, as in "sip: pbx.example.com".
  server = util::trim(server);
  const HostPort hp = split_host_port(server);
  if (hp.host.empty() || hp.host.find_first_of(" /;@") != std::string_view::npos) {
    return app_error_invalid_input(i18n::tr(texts::kValidateServer));
  }
  // The temporary string is complete before the assignment replaces the buffer that the host view
  // points into; the view must not be used after this line.
  config.server = std::string(hp.host);
  // A port set in its own field wins: "pbx:5070" with port 5080 keeps 5080.
  if (hp.port && !config.port) config.port = hp.port;
  // Runs after the written port is taken over, so "pbx:0" also ends up without a port.
  if (config.port == 0) config.port.reset();

  const std::string_view user = util::trim(config.username);
  // These characters separate the parts of a SIP address such as sip:user:password@host;parameter.
  if (user.empty() || user.find_first_of(":; @") != std::string_view::npos) {
    return app_error_invalid_input(i18n::tr(texts::kValidateUser));
  }
  config.username = std::string(user);

  config.auth_username = trimmed_or_none(config.auth_username);
  config.realm = trimmed_or_none(config.realm);
  config.outbound_proxy = trimmed_or_none(config.outbound_proxy);
  // Unlike the server, the proxy is not split, so a port written in it stays in the text.
  if (config.outbound_proxy) config.outbound_proxy = std::string(strip_prefixes(*config.outbound_proxy, "sip:"));
  config.did_header = trimmed_or_none(config.did_header);
  // The name is already trimmed here, so one made of blanks fails too. With another source the
  // name is optional.
  if (config.did_source == DidSource::header && !config.did_header) {
    return app_error_invalid_input(i18n::tr(texts::kValidateDidHeader));
  }

  // Known carriers have the expiry pulled into range: 7200 becomes 3600 for telnyx, and 60 becomes
  // 600 for twilio. A generic account gets an error instead. There is no default branch, so a new
  // kind needs its own case or its expiry passes unbounded.
  switch (kind) {
    case SipAccountKind::telnyx:
    case SipAccountKind::zadarma:
      config.register_expires = std::clamp<std::uint32_t>(config.register_expires, 60, 3600);
      break;
    case SipAccountKind::twilio:
      config.register_expires = std::clamp<std::uint32_t>(config.register_expires, 600, 3600);
      break;
    case SipAccountKind::generic:
      if (config.register_expires < 60 || config.register_expires > 7200) {
        return app_error_invalid_input(i18n::tr(texts::kValidateExpiry));
      }
      break;
  }
  // Zero becomes 10, so it cannot be used to switch keep-alive off.
  config.keepalive_interval_s = std::clamp<std::uint32_t>(config.keepalive_interval_s, 10, 300);

  std::vector<Codec> codecs;
  for (Codec c : config.codecs) {
    // Keeps the first of each repeat and the order given: PCMU, PCMA, PCMU becomes PCMU, PCMA.
    if (std::find(codecs.begin(), codecs.end(), c) == codecs.end()) codecs.push_back(c);
  }
  if (codecs.empty()) return app_error_invalid_input(i18n::tr(texts::kValidateCodecs));
  config.codecs = std::move(codecs);
  config.max_calls = std::clamp<std::uint32_t>(config.max_calls, 1, 32);
  return config;
}

}  // namespace corvane::sip
