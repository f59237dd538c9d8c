/*
 * Tells the two kinds of Zadarma login apart by shape and builds the other rules on that: digits,
 * a hyphen and digits mean a PBX extension. The server is settled by the stored setting, then the
 * argument, then the login's shape, and the first that has a value decides. The errors built here
 * are `invalid_input` with a message translated by `i18n::tr`.
 */
#include "telephony/zadarma/rules.hpp"

#include "db/access.hpp"
#include "db/module_keys.hpp"
#include "i18n/text.hpp"
#include "util/text.hpp"

namespace corvane::zadarma {

namespace texts {
// clang-format off
CORVANE_TEXT(kServerChoice, "zadarma.server_choice",
             "Serverul Zadarma e {} (login SIP) sau {} (extensie de centrală), nu „{}”.",
             "The Zadarma server is {} (SIP login) or {} (PBX extension), not “{}”.",
             "Il server Zadarma è {} (login SIP) o {} (interno del centralino), non «{}».",
             "El servidor de Zadarma es {} (login SIP) o {} (extensión de centralita), no «{}».");
CORVANE_TEXT(kPasswordPrompt, "zadarma.password_prompt",
             "Scrie parola login-ului {}, așa cum apare în contul Zadarma.",
             "Enter the password of login {}, as shown in your Zadarma account.",
             "Inserisci la password del login {}, come appare nell'account Zadarma.",
             "Escribe la contraseña del login {}, tal como aparece en la cuenta de Zadarma.");
CORVANE_TEXT(kLoginShape, "zadarma.login_shape",
             "„{}” nu arată a login Zadarma: e un număr (ex. 123456) sau o extensie de centrală (ex. 1234-100), ca în contul Zadarma.",
             "“{}” doesn't look like a Zadarma login: it's a number (e.g. 123456) or a PBX extension (e.g. 1234-100), as in your Zadarma account.",
             "«{}» non sembra un login Zadarma: è un numero (es. 123456) o un interno del centralino (es. 1234-100), come nell'account Zadarma.",
             "«{}» no parece un login de Zadarma: es un número (p. ej. 123456) o una extensión de centralita (p. ej. 1234-100), como en la cuenta de Zadarma.");
CORVANE_TEXT(kVoicemailConflict, "zadarma.voicemail_conflict",
             "Extensia are deja redirecționarea spre mesageria vocală, pe care aplicația n-ar putea s-o refacă întocmai: numărul de rezervă nu a fost pus în Zadarma. Folosește-l din contul Zadarma sau oprește întâi mesageria vocală.",
             "The extension already forwards to voicemail, which the app couldn't put back exactly: the fallback number wasn't set in Zadarma. Use it from your Zadarma account, or turn voicemail off first.",
             "L'interno inoltra già alla segreteria, che l'app non potrebbe ripristinare esattamente: il numero di riserva non è stato impostato in Zadarma. Usalo dall'account Zadarma o disattiva prima la segreteria.",
             "La extensión ya desvía al buzón de voz, que la app no podría restaurar exactamente: el número de reserva no se ha configurado en Zadarma. Configúralo desde la cuenta de Zadarma o desactiva antes el buzón de voz.");
// clang-format on
}  // namespace texts

namespace {

// Empty text is refused, which keeps `-100` and `1234-` from passing as extension logins.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> zadarma_login_extension(std::string_view login) {
  // Splits at the last hyphen and needs digits on both sides: `1234-100` gives `100`, `123456` has
  // no hyphen and gives none, and `12-34-100` gives none because `12-34` is not all digits.
  const auto dash = login.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  if (!all_digits(login.substr(0, dash)) || !all_digits(login.substr(dash + 1))) return std::nullopt;
  return std::string(login.substr(dash + 1));
}

std::optional<std::string> zadarma_login_pbx(std::string_view login) {
  // This test comes first so that `rfind` below is sure to find a hyphen; with `npos` the whole
  // login would be returned. `1234-100` gives `1234`.
  if (!zadarma_login_extension(login)) return std::nullopt;
  return std::string(login.substr(0, login.rfind('-')));
}

bool zadarma_key_given(std::string_view value) {
  // The length is in bytes: four bullets take 12 in UTF-8, so a masked value passes the length
  // test and needs the prefix test. Nothing is trimmed, so a trailing space makes the value fail.
  return value.size() >= 10 && !util::contains_white_space(value) && !value.starts_with("••••");
}

Result<SipServer> zadarma_sip_server_choose(db::DbLock& db, std::optional<std::string_view> server,
                                            std::string_view login) {
  // A stored setting returns at once, so the argument isn't even checked against the two hosts.
  if (auto setting = db::db_setting_get_string(db, db::keys::kZadarmaSipServer); setting && setting.value() &&
                                                                                  !setting.value()->empty()) {
    return telephony::sip_server_split(**setting);
  }
  if (server) {
    // `sip:PBX.zadarma.com` ends up matching the PBX host. The prefix goes before the lowercasing,
    // so only a lowercase `sip:` is recognised. A blank argument falls through to the login's
    // shape.
    std::string_view hint = util::trim(*server);
    while (hint.starts_with("sip:")) hint.remove_prefix(4);
    if (!hint.empty()) {
      const std::string lower = util::ascii_lower(hint);
      // The whole text must match, so `sip.zadarma.com:5060` is refused; only the stored setting
      // can carry a port.
      if (lower == kSipHost || lower == kPbxHost) return SipServer{lower, std::nullopt};
      return app_error_with_message(codes::invalid_input, i18n::tr(texts::kServerChoice, kSipHost, kPbxHost, lower));
    }
  }
  return SipServer{std::string(zadarma_login_extension(login) ? kPbxHost : kSipHost), std::nullopt};
}

AppError zadarma_password_prompt_error(std::string_view login) {
  return app_error_with_message(codes::invalid_input, i18n::tr(texts::kPasswordPrompt, login));
}

AppError zadarma_login_shape_error(std::string_view login) {
  return app_error_with_message(codes::invalid_input, i18n::tr(texts::kLoginShape, login));
}

AppError zadarma_voicemail_conflict_error() {
  return app_error_with_message(codes::invalid_input, i18n::tr(texts::kVoicemailConflict));
}

}  // namespace corvane::zadarma
