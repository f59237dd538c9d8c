/*
 * Delivers one alert text by SMS and reports the outcome. sms_send_alert loads the senders on the
 * blocking pool, since that reads the database and the vault, then walks them and awaits
 * sms_send_via for each. That call transliterates the text, picks the branch for the service held
 * in the variant and hands back a Status, which becomes the wording of the ChannelReport. Web2SMS
 * is spoken to directly here, while the three carrier branches build a client and pass it on.
 * Nothing is kept between alerts: the SmsSenders value carries everything an attempt needs.
 */
#include "alerts/sms.hpp"

#include <chrono>

#include "alerts/request.hpp"
#include "alerts/sms_carriers.hpp"
#include "db/access.hpp"
#include "db/numbers.hpp"
#include "app/app_state.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "secrets/vault.hpp"
#include "telephony/rest/client.hpp"
#include "telephony/telnyx/api.hpp"
#include "telephony/zadarma/api.hpp"
#include "util/mask.hpp"
#include "util/text.hpp"

namespace corvane::alerts {

namespace texts {
// clang-format off
CORVANE_TEXT(kSmsNoService, "alerts.sms.no_service",
             "SMS: nu e conectat niciun serviciu de SMS (Web2SMS sau contul Twilio, Telnyx sau Zadarma din Numere și SIP).",
             "SMS: no SMS service is connected (Web2SMS or the Twilio, Telnyx or Zadarma account in Numbers & SIP).",
             "SMS: nessun servizio SMS collegato (Web2SMS o l'account Twilio, Telnyx o Zadarma in Numeri e SIP).",
             "SMS: no hay ningún servicio de SMS conectado (Web2SMS o la cuenta de Twilio, Telnyx o Zadarma en Números y SIP).");
CORVANE_TEXT(kSmsSent, "alerts.sms.sent",
             "SMS trimis prin {} la {}.", "SMS sent via {} to {}.", "SMS inviato tramite {} al {}.",
             "SMS enviado a través de {} al {}.");
CORVANE_TEXT(kSmsServiceFailed, "alerts.sms.service_failed",
             "SMS prin {}: {}", "SMS via {}: {}", "SMS tramite {}: {}", "SMS a través de {}: {}");
CORVANE_TEXT(kSmsLoadFailed, "alerts.sms.load_failed", "SMS: {}", "SMS: {}", "SMS: {}", "SMS: {}");
// clang-format on
}  // namespace texts

Result<SmsSenders> sms_senders_load(AppState& state) {
  db::DbLock& db = *state.db;
  const SecretVault& vault = state.vault;
  // These small lookups are all the loaders see of the database and the vault. They capture by
  // reference, so they must not be kept beyond this call.
  ValueLookup settings = [&db](std::string_view key) { return db::db_setting_get_string(db, key); };
  ValueLookup secrets = [&vault](std::string_view key) { return secret_get(vault, key); };
  TwilioAccountLookup twilio_account = [&db] { return db::db_twilio_account_sid_get(db); };
  TelnyxSidsLookup telnyx_numbers = [&db]() -> Result<std::vector<std::string>> {
    CV_TRY(rows, db::db_numbers_telnyx(db));
    std::vector<std::string> sids;
    for (auto& r : rows) sids.push_back(std::move(r.sid));
    return sids;
  };
  // An error in collecting ends the load here, so the alert goes out through no service at all,
  // not through the remaining ones.
  CV_TRY(services, sms_services_collect(sms_standard_loaders(settings, secrets, twilio_account, telnyx_numbers)));
  SmsSenders out;
  out.services = std::move(services);
  out.http = state.providers->http();
  // A base address is read only for a service that is present; the others stay empty. sms_send_via
  // uses each base only in the branch of the same service, so an empty one is not reached.
  for (const auto& s : out.services) {
    if (std::holds_alternative<TwilioSmsService>(s)) out.twilio_base = twilio::twilio_api_base(db);
    if (std::holds_alternative<TelnyxSmsService>(s)) out.telnyx_base = telnyx::telnyx_api_base(db);
    if (std::holds_alternative<ZadarmaSmsService>(s)) out.zadarma_base = zadarma::zadarma_api_base(db);
  }
  return out;
}

std::string_view sms_service_name(const SmsService& service) {
  // Indexed by the variant's position, so the names must stand in the order of SmsService's
  // alternatives. A new alternative needs its name here too, or the index runs past the array.
  static constexpr std::string_view kNames[] = {"Web2SMS", "Twilio", "Telnyx", "Zadarma"};
  return kNames[service.index()];
}

namespace {

// The replacement of one character of the table, or 0 to keep it.
char sms_plain_char(char32_t c) {
  // Zero can mean "keep" because no entry maps to a NUL character. Each replacement is a single
  // char, which is what keeps the character count unchanged: the ellipsis becomes one dot, not
  // three.
  switch (c) {
    case 0x0102: case 0x00C2: return 'A';
    case 0x0103: case 0x00E2: return 'a';
    case 0x00CE: return 'I';
    case 0x00EE: return 'i';
    case 0x015E: case 0x0218: return 'S';
    case 0x015F: case 0x0219: return 's';
    case 0x0162: case 0x021A: return 'T';
    case 0x0163: case 0x021B: return 't';
    case 0x2013: case 0x2014: return '-';
    case 0x201C: case 0x201D: case 0x201E: return '"';
    case 0x2026: return '.';
    default: return 0;
  }
}

}  // namespace

std::string sms_text_transliterate(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    // In UTF-8 a byte below 0x80 is a whole character and the table holds no such code, so it is
    // copied without decoding.
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const auto next = util::utf8_next(text, i);
    const char plain = sms_plain_char(next.code);
    if (plain) {
      out.push_back(plain);
    } else {
      // Unmapped characters keep their original bytes instead of being encoded again from the code
      // point. As an example, "ș" (two bytes, U+0219) becomes "s", while "é" passes through as its
      // own two bytes.
      out.append(text.substr(i, next.size));
    }
    // Step over the whole character, so that the next round starts on a lead byte and not inside a
    // sequence.
    i += next.size;
  }
  return out;
}

std::string web2sms_nonce(runtime::WallTime now) {
  // The cast drops the fraction: 1000.9 s gives "1000". A time before 1970 comes out as zero or
  // negative, and both end as "0".
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return seconds > 0 ? std::to_string(seconds) : std::string("0");
}

HttpRequest web2sms_request_build(const Web2SmsService& config, std::string_view nonce, std::string_view to,
                                  std::string_view text) {
  // The signature is computed from the same nonce, sender, recipient and text that go into the
  // body below. Changing one of them after this point would leave the signature describing a
  // different message.
  const std::string signature = web2sms_signature(config.api_key, config.secret_key, nonce, config.sender, to, text);
  json::Value body = json::Value::object();
  body["apiKey"] = config.api_key;
  body["callbackUrl"] = "";
  body["message"] = text;
  body["nonce"] = nonce;
  body["recipient"] = to;
  // The nonce doubles as the schedule time, so both fields carry the same second.
  body["scheduleDatetime"] = nonce;
  body["sender"] = config.sender;
  body["userData"] = "";
  body["validityDatetime"] = "";
  body["visibleMessage"] = text;
  HttpRequest request = HttpRequest::post(config.base_url + std::string(kWeb2SmsPath));
  // The signature travels as the basic-auth password with the API key as user name; secret_key
  // itself is not put in the request.
  request.basic_auth(config.api_key, signature).json(body).with_timeout(kAlertRequestTimeout);
  return request;
}

namespace {

constexpr std::string_view kWeb2SmsService = "Web2SMS";

}  // namespace

// Parameters are taken by value because a coroutine outlives its first suspension: references to a
// caller's temporaries could dangle by then. `now` matters only to Web2SMS, for its nonce.
boost::asio::awaitable<Status> sms_send_via(SmsService service, SmsSenders senders, std::string to, std::string text,
                                            runtime::WallTime now) {
  // Done before the branches, so every service sends the plain form and the Web2SMS signature
  // covers exactly the text that is sent.
  std::string prepared = sms_text_transliterate(text);
  if (auto* w = std::get_if<Web2SmsService>(&service)) {
    HttpRequest request = web2sms_request_build(*w, web2sms_nonce(now), to, prepared);
    auto sent = co_await senders.http.send(std::move(request));
    if (!sent) co_return http_error_brief(kWeb2SmsService, sent.error());
    HttpResponse response = std::move(sent).value();
    auto body = co_await response.read_all();
    if (!body) co_return http_error_brief(kWeb2SmsService, body.error());
    // Getting an answer is not yet success: the status and the body are judged together, and a
    // refusal found there is returned as the error.
    auto checked = web2sms_reply_check(response.status(), util::utf8_lossy(body.value()));
    if (!checked) co_return std::move(checked).error();
    co_return Status();
  }
  if (auto* t = std::get_if<TwilioSmsService>(&service)) {
    co_return co_await twilio_sms_send(
        twilio::twilio_client_new(senders.http, senders.twilio_base, t->account_sid, t->auth_token), std::move(to),
        std::move(prepared));
  }
  if (auto* t = std::get_if<TelnyxSmsService>(&service)) {
    co_return co_await telnyx_sms_send(telnyx::telnyx_client_new(senders.http, senders.telnyx_base, t->api_key),
                                       t->number_sids, std::move(to), std::move(prepared));
  }
  // The last alternative is taken without a test. std::get throws on any other type, so a new
  // service needs its own branch above.
  auto& z = std::get<ZadarmaSmsService>(service);
  co_return co_await zadarma_sms_send(
      zadarma::zadarma_client_new(senders.http, senders.zadarma_base, z.api_key, z.api_secret), std::move(to),
      std::move(prepared));
}

boost::asio::awaitable<std::optional<ChannelReport>> sms_send_alert(std::optional<std::string> phone, std::string text,
                                                                    std::shared_ptr<AppState> state,
                                                                    runtime::Runtime& rt) {
  if (!phone) co_return std::nullopt;
  const std::string masked = phone_mask(*phone);
  // The lambda holds its own shared_ptr, which keeps the state alive while the blocking pool works
  // on it.
  auto loaded = co_await rt.spawn_blocking([state] { return sms_senders_load(*state); });
  if (!loaded) {
    co_return ChannelReport{i18n::tr(texts::kSmsLoadFailed, loaded.error().message), AlertChannel::sms, false};
  }
  SmsSenders senders = std::move(loaded).value();
  if (senders.services.empty()) co_return ChannelReport{i18n::tr(texts::kSmsNoService), AlertChannel::sms, false};
  std::string failures;
  for (const auto& service : senders.services) {
    // The clock is read for each attempt, so a service tried after a slow failure gets the current
    // time and not that of the alert's start.
    auto attempt = sms_send_via(service, senders, *phone, text, rt.clock().wall_now());
    Status sent = co_await std::move(attempt);
    if (sent) {
      // The first success ends the loop, and failures gathered from earlier services are dropped
      // from the report.
      co_return ChannelReport{i18n::tr(texts::kSmsSent, sms_service_name(service), masked), AlertChannel::sms, true};
    }
    if (!failures.empty()) failures.push_back(' ');
    // Failures add up in the order tried, separated by a space: "SMS via Web2SMS: … SMS via
    // Twilio: …".
    failures += i18n::tr(texts::kSmsServiceFailed, sms_service_name(service), sent.error().message);
  }
  co_return ChannelReport{std::move(failures), AlertChannel::sms, false};
}

}  // namespace corvane::alerts
