/*
 * Sends one SMS through a Twilio, Telnyx or Zadarma account. For Twilio and Telnyx the account's
 * numbers are listed first, a sender able to send SMS is picked, and only then is the message
 * posted; with no such number the call ends in an invalid-input error before any message request.
 * Zadarma is given no sender and gets a single request, whose reply is searched for refused
 * numbers. Each coroutine returns an empty Status on success and passes a client error on
 * unchanged.
 */
#include "alerts/sms_carriers.hpp"

#include "models/results/text_helpers.hpp"
#include "telephony/rest/numbers.hpp"
#include "telephony/telnyx/calls.hpp"
#include "telephony/telnyx/readers.hpp"
#include "util/text.hpp"

namespace corvane::alerts {

namespace texts {
// clang-format off
CORVANE_TEXT(kLabelSms, "alerts.sms.label", "SMS-ul", "The SMS", "L'SMS", "El SMS");
CORVANE_TEXT(kTwilioNoSmsNumber, "alerts.sms.twilio_no_number",
             "Niciun număr din contul Twilio nu poate trimite SMS (multe numere locale sunt doar pentru voce). Adaugă Web2SMS sau conectează Telegram.",
             "No number in the Twilio account can send SMS (many local numbers are voice-only). Add Web2SMS or connect Telegram.",
             "Nessun numero dell'account Twilio può inviare SMS (molti numeri locali sono solo per la voce). Aggiungi Web2SMS o collega Telegram.",
             "Ningún número de la cuenta de Twilio puede enviar SMS (muchos números locales son solo de voz). Añade Web2SMS o conecta Telegram.");
CORVANE_TEXT(kTelnyxNoMessagingProfile, "alerts.sms.telnyx_no_profile",
             "Niciun număr din contul Telnyx nu poate trimite SMS: atribuie unui număr un profil de mesagerie în portalul Telnyx (Messaging), sau folosește Telegram.",
             "No number in the Telnyx account can send SMS: assign a messaging profile to a number in the Telnyx portal (Messaging), or use Telegram.",
             "Nessun numero dell'account Telnyx può inviare SMS: assegna un profilo di messaggistica a un numero nel portale Telnyx (Messaging), oppure usa Telegram.",
             "Ningún número de la cuenta de Telnyx puede enviar SMS: asigna un perfil de mensajería a un número en el portal de Telnyx (Messaging) o usa Telegram.");
// The first placeholder takes the translated SMS label, the second the carrier's own reason.
CORVANE_TEXT(kZadarmaDenied, "alerts.sms.zadarma_denied",
             "{}: Zadarma l-a refuzat ({}).", "{}: Zadarma refused it ({}).",
             "{}: Zadarma l'ha rifiutato ({}).", "{}: Zadarma lo ha rechazado ({}).");
// clang-format on
}  // namespace texts

// Takes the first number in list order whose capabilities include SMS; a number listed without
// capabilities counts as unable. The result points into the given vector, so that vector must stay
// alive and unchanged while the pointer is used.
const numbers::twilio::RawNumber* twilio_sms_number_pick(const std::vector<numbers::twilio::RawNumber>& numbers) {
  for (const auto& n : numbers) {
    if (n.capabilities && n.capabilities->sms) return &n;
  }
  return nullptr;
}

const numbers::telnyx::RawNumber* telnyx_sms_number_pick(const std::vector<numbers::telnyx::RawNumber>& numbers,
                                                         const std::vector<std::string>& imported) {
  // Remembers the first number able to send, used only if no imported one turns up. With A (able,
  // not imported) and B (able, imported) in the list, A is noted here and B is returned.
  const numbers::telnyx::RawNumber* first = nullptr;
  for (const auto& n : numbers) {
    if (!telnyx::telnyx_number_can_send_sms(n)) continue;
    for (const auto& id : imported) {
      // The account's list decides between several imported numbers, not the order of `imported`.
      // An imported number that cannot send was already skipped above.
      if (id == n.id) return &n;
    }
    if (!first) first = &n;
  }
  return first;
}

boost::asio::awaitable<Status> twilio_sms_send(twilio::TwilioClient client, std::string to, std::string text) {
  auto list = twilio::twilio_numbers_list(client);
  auto listed = co_await std::move(list);
  if (!listed) co_return std::move(listed).error();
  // `from` points into `listed`, which therefore has to live until the request body is built.
  const auto* from = twilio_sms_number_pick(listed.value());
  if (!from) co_return app_error_invalid_input(i18n::tr(texts::kTwilioNoSmsNumber));
  // The URL is built while the client is still whole; the client is moved away only in the final
  // request below.
  HttpRequest request = HttpRequest::post(twilio::twilio_account_url(client, "/Messages.json"));
  request.bytes(twilio::twilio_form_body({{"From", from->phone_number}, {"To", std::move(to)}, {"Body", std::move(text)}}),
                "application/x-www-form-urlencoded");
  auto send = twilio::twilio_request_text(std::move(client), std::move(request), texts::kLabelSms);
  auto sent = co_await std::move(send);
  if (!sent) co_return std::move(sent).error();
  co_return Status();
}

boost::asio::awaitable<Status> telnyx_sms_send(telnyx::TelnyxClient client, std::vector<std::string> imported,
                                               std::string to, std::string text) {
  auto list = telnyx::telnyx_numbers_list(client);
  auto listed = co_await std::move(list);
  if (!listed) co_return std::move(listed).error();
  const auto* from = telnyx_sms_number_pick(listed.value(), imported);
  // A null result also covers an account with an empty number list, so the same advice is shown
  // for both.
  if (!from) co_return app_error_invalid_input(i18n::tr(texts::kTelnyxNoMessagingProfile));
  json::Value body = json::Value::object();
  body["from"] = from->phone_number;
  body["text"] = std::move(text);
  body["to"] = std::move(to);
  HttpRequest request = HttpRequest::post(telnyx::telnyx_url(client, "/messages"));
  request.json(body);
  auto send = telnyx::telnyx_request(std::move(client), std::move(request), texts::kLabelSms);
  auto sent = co_await std::move(send);
  if (!sent) co_return std::move(sent).error();
  co_return Status();
}

boost::asio::awaitable<Status> zadarma_sms_send(zadarma::ZadarmaClient client, std::string to, std::string text) {
  // Zadarma gets the recipient through digits_only, whereas the other two carriers receive `to` as
  // it was passed in.
  zadarma::Params params{{"number", digits_only(to)}, {"message", std::move(text)}};
  auto send = zadarma::zadarma_request(std::move(client), zadarma::Method::post, "/v1/sms/send/", std::move(params),
                                       texts::kLabelSms);
  auto reply = co_await std::move(send);
  if (!reply) co_return std::move(reply).error();
  const json::Value* denied = json::member(reply.value(), "denied_numbers");
  // A request can succeed and still name refused recipients, so a filled list counts as failure. A
  // missing, empty or non-array member counts as sent.
  if (denied && denied->is_array() && !denied->empty()) {
    // Only one recipient was sent, so the first entry is enough. If it has no text message, the
    // reason in brackets stays empty.
    const std::string* message = json::string_member(denied->front(), "message");
    co_return app_error_with_message(
        codes::provider, i18n::tr(texts::kZadarmaDenied, i18n::pick(texts::kLabelSms),
                                  message ? std::string(util::trim(*message)) : std::string()));
  }
  co_return Status();
}

}  // namespace corvane::alerts
