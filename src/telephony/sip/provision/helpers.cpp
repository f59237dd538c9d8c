/*
 * Holds the small text, digest and address rules that the Twilio SIP steps lean on, plus two
 * lookups, one in the stored settings and one at Twilio. No state is kept between calls. The
 * outdated check renders and hashes the routing function through the same two functions as the
 * deployment, which is what makes their digests comparable.
 */
#include "telephony/sip/provision/helpers.hpp"

#include "db/access.hpp"
#include "models/results/text_helpers.hpp"
#include "models/transfer/bundle_hashing.hpp"
#include "telephony/sip/provision/function.hpp"
#include "util/ids.hpp"

namespace corvane::telephony::provision {

namespace texts {
// clang-format off
CORVANE_TEXT(kLabelTwilioFunction, "provision.label.twilio_function",
             "Funcția Twilio", "Twilio function", "Funzione Twilio", "Función de Twilio");
CORVANE_TEXT(kLabelSipCredential, "provision.label.sip_credential",
             "Credențialul SIP", "SIP credential", "Credenziale SIP", "Credencial SIP");
CORVANE_TEXT(kLabelRegistration, "provision.label.registration",
             "Înregistrarea", "Registration", "Registrazione", "Registro");
CORVANE_TEXT(kLabelAppSipConnection, "provision.label.app_sip_connection",
             "Conexiunea SIP din aplicație", "SIP connection in the app", "Connessione SIP nell'app",
             "Conexión SIP en la app");
CORVANE_TEXT(kLabelCredentialList, "provision.label.credential_list",
             "Lista de credențiale", "Credential list", "Elenco credenziali", "Lista de credenciales");
CORVANE_TEXT(kLabelSipDomain, "provision.label.sip_domain",
             "Domeniul SIP", "SIP domain", "Dominio SIP", "Dominio SIP");
CORVANE_TEXT(kLabelRegistrationMapping, "provision.label.registration_mapping",
             "Maparea pentru înregistrare", "Registration mapping", "Mappatura per la registrazione",
             "Asignación para el registro");
CORVANE_TEXT(kLabelNumbers, "provision.label.numbers", "Numerele", "Numbers", "Numeri", "Números");
CORVANE_TEXT(kLabelFunctionStep, "provision.label.function_step",
             "Funcția Twilio (TwiML)", "Twilio function (TwiML)", "Funzione Twilio (TwiML)",
             "Función de Twilio (TwiML)");
CORVANE_TEXT(kNotConnectedOverSip, "provision.not_connected_over_sip",
             "Twilio nu e conectat prin SIP.", "Twilio isn't connected over SIP.",
             "Twilio non è collegato via SIP.", "Twilio no está conectado por SIP.");
CORVANE_TEXT(kNumbersTunnelMany, "provision.numbers.tunnel_many",
             "{} numere revenite pe tunel", "{} numbers moved back to the tunnel", "{} numeri tornati sul tunnel",
             "{} números devueltos al túnel");
CORVANE_TEXT(kNumbersTunnelOne, "provision.numbers.tunnel_one",
             "{} număr revenite pe tunel", "{} number moved back to the tunnel", "{} numero tornato sul tunnel",
             "{} número devuelto al túnel");
CORVANE_TEXT(kNumbersSipMany, "provision.numbers.sip_many",
             "{} numere pe SIP", "{} numbers on SIP", "{} numeri su SIP", "{} números en SIP");
CORVANE_TEXT(kNumbersSipOne, "provision.numbers.sip_one",
             "{} număr pe SIP", "{} number on SIP", "{} numero su SIP", "{} número en SIP");
CORVANE_TEXT(kNoSid, "provision.no_sid",
             "Twilio nu a întors SID-ul resursei.", "Twilio didn't return the resource SID.",
             "Twilio non ha restituito il SID della risorsa.", "Twilio no ha devuelto el SID del recurso.");
// clang-format on
}  // namespace texts

void provision_step_ok(std::vector<sip::ProvisionStep>& steps, std::string_view key, std::string_view label,
                       std::string detail) {
  steps.push_back(sip::ProvisionStep{std::string(key), std::string(label), true, std::move(detail)});
}

// An empty list gives true, as no step in it has failed.
bool provision_steps_all_ok(const std::vector<sip::ProvisionStep>& steps) {
  for (const auto& s : steps) {
    if (!s.ok) return false;
  }
  return true;
}

// The singular texts have a placeholder too, so the count is passed either way: 1 in the tunnel
// form gives "1 number moved back to the tunnel".
std::string numbers_count_text(std::uint64_t count, NumbersForm form) {
  const bool one = count == 1;
  const i18n::Text& t = form == NumbersForm::tunnel ? (one ? texts::kNumbersTunnelOne : texts::kNumbersTunnelMany)
                                                    : (one ? texts::kNumbersSipOne : texts::kNumbersSipMany);
  return i18n::tr(t, count);
}

// Three bytes give six digits. A version 4 UUID keeps its fixed bits in the seventh and ninth
// bytes, so these 24 bits are all random, about 16.7 million endings.
std::string short_random_suffix() {
  const auto bytes = ids_detail::uuid_v4_bytes();
  return format_byte_run(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 3));
}

// A sid that is null or a number counts as missing, because the reader below accepts strings
// alone.
Result<std::string> twilio_sid_of(const json::Value& answer) {
  if (auto sid = json_text_member(answer, "sid")) return std::move(*sid);
  return app_error_with_message(codes::provider, i18n::tr(texts::kNoSid));
}

std::optional<std::string> json_text_member(const json::Value& answer, std::string_view name) {
  // The type is checked before find, so an array or a bare text also ends in an empty result.
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find(name);
  if (it == answer.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string sha256_hex(std::string_view text) {
  transfer::RunningSha256 sha;
  sha.update(text.data(), text.size());
  const auto digest = sha.digest();
  return format_byte_run(std::vector<std::uint8_t>(digest.begin(), digest.end()));
}

bool twilio_function_outdated(const sip::TwilioSipResources& resources) {
  if (!resources.domain_name || !resources.function_domain) return false;
  const std::string digest = sha256_hex(twilio_function_source(*resources.domain_name));
  // A function domain without a digest is what a first deployment leaves when it stops between the
  // environment and the last save; it counts as outdated.
  return !resources.code_hash || *resources.code_hash != digest;
}

SipServer twilio_sip_server_for(std::string_view domain_name, std::string_view edge, SipTransport transport) {
  // Trailing suffixes are stripped first, however many there are, so acme and acme.sip.twilio.com
  // both become acme and lead to the same host.
  std::string_view short_name = domain_name;
  while (short_name.ends_with(kSipDomainSuffix)) short_name.remove_suffix(kSipDomainSuffix.size());
  SipServer out;
  // With acme and the edge frankfurt, tls gives the server acme.sip.twilio.com and the proxy
  // sip.frankfurt.twilio.com:5061. Otherwise the server is acme.sip.frankfurt.twilio.com and the
  // proxy stays unset, as the host already names the edge.
  if (transport == SipTransport::tls) {
    out.server = std::string(short_name) + std::string(kSipDomainSuffix);
    out.outbound_proxy = "sip." + std::string(edge) + ".twilio.com:5061";
  } else {
    out.server = std::string(short_name) + ".sip." + std::string(edge) + ".twilio.com";
  }
  return out;
}

std::string setting_or_default(db::DbLock& db, std::string_view key, std::string_view fallback) {
  auto value = db::db_setting_get_string(db, key);
  // Checked in order: the read worked, the setting exists, its text is not empty. A failed read is
  // not reported, so callers cannot tell it from an unset value.
  if (value && value.value() && !value.value()->empty()) return std::move(**value);
  return std::string(fallback);
}

twilio::Async<Result<bool>> twilio_resource_exists(twilio::TwilioClient client, std::string url,
                                                   const i18n::Text& label) {
  auto op = twilio::twilio_get_json(std::move(client), std::move(url), label);
  auto answer = co_await std::move(op);
  if (answer) co_return true;
  // Not found is the one error that answers the question. Others, such as a lost connection, are
  // passed on, since twilio_function_deploy takes false as leave to create the resource anew.
  if (answer.error().is(codes::not_found)) co_return false;
  co_return std::move(answer).error();
}

}  // namespace corvane::telephony::provision
