/*
 * Turns what a registrar or the SIP stack reported into sentences for the user, and counts the
 * other hosts bound to the same SIP user. The wording lives in translated texts; the phrase
 * functions pick one by status code or by error kind and wording, and the text functions only
 * render that phrase as a string, so both forms agree. The count works on the raw Contact values
 * in two passes: collect distinct hosts, then leave out those that are our own addresses. Nothing
 * here keeps state between calls.
 */
#include "telephony/sip/ua/outcomes.hpp"

#include <set>

#include "base/log_text.hpp"
#include "util/text.hpp"

namespace corvane::sip {

namespace texts {
// The registration reasons are lower-case fragments without a full stop, because
// sip_register_failure_phrase puts the status before them and the "." after.
CORVANE_TEXT(kRegAuth, "sip.reg.auth", "utilizatorul sau parola nu sunt acceptate",
             "the username or password wasn't accepted", "nome utente o password non accettati",
             "el nombre de usuario o la contraseña no se han aceptado");
CORVANE_TEXT(kRegForbidden, "sip.reg.forbidden",
             "serverul refuză contul (parolă greșită sau cont neautorizat pentru înregistrare)",
             "the server rejects the account (wrong password or account not allowed to register)",
             "il server rifiuta l'account (password errata o account non autorizzato alla registrazione)",
             "el servidor rechaza la cuenta (contraseña incorrecta o cuenta no autorizada para el registro)");
CORVANE_TEXT(kRegNotFound, "sip.reg.not_found", "utilizatorul nu există pe server",
             "the user doesn't exist on the server", "l'utente non esiste sul server",
             "el usuario no existe en el servidor");
CORVANE_TEXT(kRegTooBrief, "sip.reg.too_brief", "intervalul de înregistrare e prea scurt",
             "the registration interval is too short", "l'intervallo di registrazione è troppo breve",
             "el intervalo de registro es demasiado corto");
CORVANE_TEXT(kRegUnavailable, "sip.reg.unavailable", "serverul e indisponibil acum",
             "the server is unavailable right now", "il server non è disponibile al momento",
             "el servidor no está disponible en este momento");
CORVANE_TEXT(kRegUnexpected, "sip.reg.unexpected", "răspuns neașteptat de la server",
             "unexpected response from the server", "risposta inattesa dal server",
             "respuesta inesperada del servidor");
// Unlike the reasons above, the stack texts are whole sentences and are shown with nothing added
// around them.
CORVANE_TEXT(kStackTimeout, "sip.stack.timeout", "Serverul SIP nu a răspuns (timeout).",
             "The SIP server didn't respond (timeout).", "Il server SIP non ha risposto (timeout).",
             "El servidor SIP no ha respondido (timeout).");
CORVANE_TEXT(kStackFailed, "sip.stack.failed", "Conexiunea la server a eșuat: {}",
             "Connection to the server failed: {}", "Connessione al server non riuscita: {}",
             "La conexión con el servidor ha fallado: {}");
}  // namespace texts

i18n::Phrase sip_register_failure_phrase(std::uint16_t status, std::string_view status_text) {
  // Stays in place for any status without a case below, such as 500.
  const i18n::Text* reason = &texts::kRegUnexpected;
  switch (status) {
    case 401:
    case 407: reason = &texts::kRegAuth; break;
    case 403: reason = &texts::kRegForbidden; break;
    case 404: reason = &texts::kRegNotFound; break;
    case 423: reason = &texts::kRegTooBrief; break;
    case 480:
    case 503: reason = &texts::kRegUnavailable; break;
    default: break;
  }
  const std::string code = std::to_string(status);
  // With status 401, "401 Unauthorized" loses the code, then the space, leaving "Unauthorized";
  // the code is put back once when the phrase is built.
  std::string_view phrase = status_text;
  while (phrase.starts_with(code)) phrase.remove_prefix(code.size());
  phrase = util::trim(phrase);
  // The reason phrase is the registrar's own text: shown as the log shows
  // it, its control and direction characters escaped.
  return i18n::phrase_concat(code + " " + log::outside_text(phrase) + ": ", i18n::phrase(*reason), ".");
}

std::string sip_register_failure_text(std::uint16_t status, std::string_view status_text) {
  return i18n::phrase_text(sip_register_failure_phrase(status, status_text));
}

i18n::Phrase sip_error_phrase(const SipStackError& error) {
  // Tested before the wording, so a name lookup that "timed out" still reads as a DNS failure and
  // not as a silent server.
  if (error.kind == SipStackError::Kind::resolve) return i18n::phrase_plain("DNS: " + error.text);
  const std::string lower = util::ascii_lower(error.text);
  // The wording decides here, not `kind`: a transport error whose text is "Connection timed out"
  // gets the no-answer sentence.
  if (lower.find("timeout") != std::string::npos || lower.find("timed out") != std::string::npos) {
    return i18n::phrase(texts::kStackTimeout);
  }
  return i18n::phrase(texts::kStackFailed, error.text);
}

std::string sip_error_text(const SipStackError& error) { return i18n::phrase_text(sip_error_phrase(error)); }

std::uint32_t sip_other_devices_count(const std::vector<std::string>& contacts,
                                      const std::vector<boost::asio::ip::address>& own) {
  // A set, so several bindings on one host, for example on two ports, count once.
  std::set<std::string> hosts;
  for (const std::string& value : contacts) {
    std::string_view rest = value;
    while (true) {
      std::size_t comma = rest.find(',');
      // One header value may list several contacts separated by commas; without a comma the piece
      // is all that remains.
      std::string_view piece = util::trim(rest.substr(0, comma));
      if (!piece.empty() && piece != "*") {
        std::string_view kept;
        std::size_t lt = piece.find('<');
        std::size_t gt = lt == std::string_view::npos ? std::string_view::npos : piece.find('>', lt);
        if (lt != std::string_view::npos && gt != std::string_view::npos) {
          kept = piece.substr(lt + 1, gt - lt - 1);
        } else {
          // Without angle brackets, what follows the first ";" is parameters, not part of the
          // address.
          kept = piece.substr(0, piece.find(';'));
        }
        std::size_t at = kept.find('@');
        // `<sip:100@PBX:5060;transport=tcp>;expires=60` becomes "PBX:5060;transport=tcp" here,
        // "PBX:5060" after the next cut and "pbx" in the set. With no user part the scheme must go
        // instead, or the port search below would take its colon for the port's.
        if (at != std::string_view::npos) {
          kept = kept.substr(at + 1);
        } else {
          while (kept.starts_with("sips:")) kept.remove_prefix(5);
          while (kept.starts_with("sip:")) kept.remove_prefix(4);
        }
        // Must come before the port search, which looks for the last colon and could otherwise
        // find one inside a parameter.
        kept = kept.substr(0, kept.find_first_of(";?"));
        std::string_view host;
        bool skip = false;
        // An IPv6 host has colons of its own, so it is delimited by its brackets, which are
        // dropped because make_address parses the bare address.
        if (kept.starts_with("[")) {
          std::size_t close = kept.find(']');
          host = close == std::string_view::npos ? kept.substr(1) : kept.substr(1, close - 1);
          if (host.empty()) skip = true;
        } else {
          std::size_t colon = kept.rfind(':');
          host = colon == std::string_view::npos ? kept : kept.substr(0, colon);
        }
        if (!skip && !host.empty()) hosts.insert(util::ascii_lower(host));
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  std::uint32_t count = 0;
  for (const std::string& host : hosts) {
    boost::system::error_code ec;
    auto addr = boost::asio::ip::make_address(host, ec);
    // A host that isn't an IP address can't be compared with `own`, so it counts as another
    // device.
    if (ec) {
      ++count;
      continue;
    }
    bool mine = false;
    for (const auto& o : own) {
      // Compares parsed addresses, so a different spelling of the same IPv6 address still matches.
      if (o == addr) mine = true;
    }
    if (!mine) ++count;
  }
  return count;
}

}  // namespace corvane::sip
