/*
 * Finds which SMS services are connected and handles the signing and answer check of Web2SMS
 * requests. Each loader factory captures its lookups and returns a closure that reads settings and
 * secrets only when sms_services_collect calls it, so one list of loaders can be run again and
 * sees the values stored at that moment. A missing credential makes a service absent, while a
 * failed lookup is normally an error that stops the collection. The signature and reply functions
 * keep no state and take all they need as arguments.
 */
#include "alerts/web2sms.hpp"

#include <charconv>
#include <cmath>

#include <openssl/evp.h>

#include "alerts/request.hpp"
#include "alerts/web2sms_text.hpp"
#include "json/value.hpp"
#include "util/text.hpp"

namespace corvane::alerts {

// The placeholders take the HTTP status, then the body as shortened by web2sms_cut; every
// translation has to keep both in this order.
CORVANE_TEXT(kWeb2SmsHttpStatus, "alerts.web2sms_http_status",
             "Web2SMS a răspuns cu HTTP {}: {}", "Web2SMS responded with HTTP {}: {}",
             "Web2SMS ha risposto con HTTP {}: {}", "Web2SMS respondió con HTTP {}: {}");
// The first placeholder receives the code already formatted as text without decimals, not a
// number.
CORVANE_TEXT(kWeb2SmsRejectedCode, "alerts.web2sms_rejected_code",
             "Web2SMS a refuzat mesajul (cod {}): {}", "Web2SMS rejected the message (code {}): {}",
             "Web2SMS ha rifiutato il messaggio (codice {}): {}",
             "Web2SMS rechazó el mensaje (código {}): {}");
CORVANE_TEXT(kWeb2SmsRejected, "alerts.web2sms_rejected",
             "Web2SMS a refuzat mesajul: {}", "Web2SMS rejected the message: {}",
             "Web2SMS ha rifiutato il messaggio: {}", "Web2SMS rechazó el mensaje: {}");

// A loader that answers nullopt adds nothing, so an empty vector means that no service is
// connected. When a loader fails, the services found before it are dropped and only the error is
// returned.
Result<std::vector<SmsService>> sms_services_collect(const std::vector<SmsLoader>& loaders) {
  std::vector<SmsService> found;
  for (const auto& load : loaders) {
    CV_TRY(service, load());
    if (service) found.push_back(std::move(*service));
  }
  return found;
}

namespace {

bool present(const std::optional<std::string>& v) { return v.has_value(); }
// Trims only for the test: callers that go on to use the value pass it on with its white space.
bool non_blank(const std::optional<std::string>& v) {
  return v && !util::trim(*v).empty();
}

}  // namespace

// The sender decides first: while it is unset or blank, neither secret is looked up, so a vault
// failure can't surface for a service that isn't set up. Only the address lookup may fail without
// ending the load.
SmsLoader web2sms_loader(ValueLookup settings, ValueLookup secrets) {
  return [settings = std::move(settings),
          secrets = std::move(secrets)]() -> Result<std::optional<SmsService>> {
    CV_TRY(sender, settings("alerts.web2sms_sender"));
    if (!non_blank(sender)) return std::optional<SmsService>{};
    CV_TRY(api_key, secrets("alerts:web2sms_api_key"));
    CV_TRY(secret, secrets("alerts:web2sms_secret"));
    if (!present(api_key) || !present(secret)) return std::optional<SmsService>{};
    // An unreadable address counts as unset, like a blank one.
    auto base = settings("alerts.web2sms_api_base");
    std::string base_url = alerts_api_base_pick(base ? base.value() : std::nullopt, kWeb2SmsDefaultBase);
    // The moves take from locals of this one call, so the captured lookups stay usable for the
    // next.
    return std::optional<SmsService>{Web2SmsService{std::move(base_url), std::move(*api_key),
                                                    std::move(*secret), std::move(*sender)}};
  };
}

SmsLoader twilio_sms_loader(TwilioAccountLookup account, ValueLookup secrets) {
  return [account = std::move(account),
          secrets = std::move(secrets)]() -> Result<std::optional<SmsService>> {
    CV_TRY(sid, account());
    if (!sid) return std::optional<SmsService>{};
    CV_TRY(token, secrets("provider:twilio_auth_token"));
    if (!token) return std::optional<SmsService>{};
    return std::optional<SmsService>{TwilioSmsService{std::move(*sid), std::move(*token)}};
  };
}

SmsLoader telnyx_sms_loader(ValueLookup secrets, TelnyxSidsLookup numbers) {
  return [secrets = std::move(secrets),
          numbers = std::move(numbers)]() -> Result<std::optional<SmsService>> {
    CV_TRY(key, secrets("provider:telnyx_api_key"));
    if (!key) return std::optional<SmsService>{};
    // The number list is read only once the key is known to exist.
    CV_TRY(sids, numbers());
    // An empty number list still gives a connected service; only the key decides.
    return std::optional<SmsService>{TelnyxSmsService{std::move(*key), std::move(sids)}};
  };
}

SmsLoader zadarma_sms_loader(ValueLookup secrets) {
  return [secrets = std::move(secrets)]() -> Result<std::optional<SmsService>> {
    CV_TRY(key, secrets("provider:zadarma_api_key"));
    // Both secrets are read before either is tested, so a failed lookup of the second is returned
    // even when the first is missing.
    CV_TRY(secret, secrets("provider:zadarma_api_secret"));
    if (!non_blank(key) || !non_blank(secret)) return std::optional<SmsService>{};
    return std::optional<SmsService>{ZadarmaSmsService{std::move(*key), std::move(*secret)}};
  };
}

// The settings and secrets lookups are copied into the loaders, since secrets serves all four; the
// Twilio and Telnyx lookups have one user each and are moved. Moving secrets before the last
// loader is built would leave the later ones with an empty function.
std::vector<SmsLoader> sms_standard_loaders(ValueLookup settings, ValueLookup secrets,
                                            TwilioAccountLookup twilio_account,
                                            TelnyxSidsLookup telnyx_numbers) {
  std::vector<SmsLoader> out;
  out.push_back(web2sms_loader(settings, secrets));
  out.push_back(twilio_sms_loader(std::move(twilio_account), secrets));
  out.push_back(telnyx_sms_loader(secrets, std::move(telnyx_numbers)));
  out.push_back(zadarma_sms_loader(secrets));
  return out;
}

// The parts are joined without separators, with the nonce and the message each used twice, so the
// order of the appends is part of what is signed.
std::string web2sms_signature(std::string_view api_key, std::string_view secret_key,
                              std::string_view nonce, std::string_view sender,
                              std::string_view recipient, std::string_view message) {
  std::string signing;
  // Reserves the whole length up front: the fixed parts take 20 bytes ("POST" 4, the path 16) of
  // the 24 allowed. Without this the string could grow by reallocating and leave a copy of the
  // credentials in freed memory, beyond the reach of the cleanse below. A longer path needs a
  // larger allowance.
  signing.reserve(api_key.size() + 2 * nonce.size() + sender.size() + recipient.size() +
                  2 * message.size() + secret_key.size() + 24);
  signing.append(api_key).append(nonce).append("POST").append(kWeb2SmsPath);
  signing.append(sender).append(recipient).append(message).append(message);
  signing.append(nonce).append(secret_key);

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(signing.data(), signing.size(), digest, &len, EVP_sha512(), nullptr);
  // Has to come after the digest, as it overwrites the signing text, which contains both keys.
  OPENSSL_cleanse(signing.data(), signing.size());

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: the byte 0x3c becomes "3c". SHA-512 gives 64 bytes, hence 128 digits.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

std::string web2sms_cut(std::string_view text) { return text_cut(text, 200); }

namespace {

// Accepts the code as a JSON number or as a string that is a number from end to end: "12" gives
// 12, while "12x" stops before the x and gives 0. The caller reads 0 as no error code.
double code_value(const json::Value& code) {
  if (code.is_number()) return code.get<double>();
  if (code.is_string()) {
    const auto& s = code.get_ref<const std::string&>();
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && end == s.data() + s.size()) return v;
    return 0;
  }
  return 0;
}

}  // namespace

// Tests run from the most specific refusal to the least: HTTP status, error code, then the success
// flag. With status 200, {"error":{"code":0,"message":" OK "}} passes them all and returns "OK";
// with code "12" the same body is refused with code 12.
Result<std::string> web2sms_reply_check(std::uint16_t status, std::string_view body) {
  if (status != 200 && status != 201) {
    return app_error_with_message(codes::provider,
                                  i18n::tr(kWeb2SmsHttpStatus, status, web2sms_cut(body)));
  }
  // A body that is not JSON counts as null.
  auto parsed = json::parse(body);
  json::Value doc = parsed ? std::move(parsed).value() : json::Value();

  double code = 0;
  std::string message;
  if (doc.is_object()) {
    auto err = doc.find("error");
    if (err != doc.end() && err->is_object()) {
      if (auto c = err->find("code"); c != err->end()) code = code_value(*c);
      if (auto m = err->find("message"); m != err->end() && m->is_string()) {
        message = std::string(util::trim(m->get_ref<const std::string&>()));
      }
    }
  }
  if (code != 0 || std::isnan(code)) {
    return app_error_with_message(codes::provider,
                                  i18n::tr(kWeb2SmsRejectedCode, fmt::format("{:.0f}", code),
                                           web2sms_cut(message)));
  }
  if (doc.is_object()) {
    // Only an explicit boolean false refuses; a missing flag or one of another type passes. The
    // body is quoted here rather than the message, which may be empty.
    auto ok = doc.find("success");
    if (ok != doc.end() && ok->is_boolean() && !ok->get<bool>()) {
      return app_error_with_message(codes::provider, i18n::tr(kWeb2SmsRejected, web2sms_cut(body)));
    }
  }
  // The message is returned at full length; the body that stands in for an empty one is cut.
  if (!message.empty()) return message;
  return web2sms_cut(body);
}

}  // namespace corvane::alerts
