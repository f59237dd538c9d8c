/*
 * Builds the JSON accounts that start the carrier fakes, points a test application at a running
 * fake, and filters the requests the fake has recorded. A test makes its numbers, wraps them in an
 * account, starts a `CarrierFake` with it and then either builds a carrier client on `fake.base()`
 * or calls one of the connect helpers. The fake's account and the application's side read the same
 * constants, so both have to change together. After the send, `carrier_requests` shows what
 * reached the fake.
 */
#pragma once
// The carrier accounts of the SMS tests: the stateful Twilio, Telnyx and
// Zadarma fakes of tests/peers/carriers/, and the stored account that
// points the application at each.
#include "common/carrier_fake.hpp"
#include "db/numbers.hpp"
#include "telephony/rest/client.hpp"
#include "telephony/telnyx/api.hpp"
#include "telephony/zadarma/api.hpp"
#include "world.hpp"

namespace corvane::alerts_test {

inline constexpr const char* kTwilioSid = "ACa1b2c3d4e5f60718293a4b5c6d7e8f90";
inline constexpr const char* kTwilioToken = "0123456789abcdef0123456789abcdef";
inline constexpr const char* kTelnyxKey = "KEY0123456789abcdefghijKLMN";
inline constexpr const char* kZadarmaKey = "zk0123456789abcdef";
inline constexpr const char* kZadarmaSecret = "zs0123456789abcdef";

// A null `capabilities` leaves the member out altogether. That is a different case from
// `sms_caps(false)`, where it is present and says no.
inline njson twilio_number(std::string sid, std::string phone, njson capabilities) {
  njson n{{"sid", std::move(sid)}, {"phone_number", std::move(phone)}};
  if (!capabilities.is_null()) n["capabilities"] = std::move(capabilities);
  return n;
}
inline njson sms_caps(bool sms) { return njson{{"voice", true}, {"sms", sms}, {"mms", false}}; }

// `page_cap` limits how many numbers the fake puts on a page, whatever size the client asks for:
// three numbers with a cap of 1 take three pages.
inline njson twilio_account(njson numbers, int page_cap = 50) {
  return njson{{"account_sid", kTwilioSid}, {"auth_token", kTwilioToken}, {"friendly_name", "Salon"},
               {"status", "active"}, {"page_cap", page_cap}, {"numbers", std::move(numbers)}};
}
inline njson telnyx_account(njson numbers) {
  return njson{{"api_key", kTelnyxKey}, {"balance", "12.50"}, {"numbers", std::move(numbers)},
               {"connections", njson::array()}, {"fail", njson::array()}};
}
// A null profile is still written as null, whereas a null status is left out, so a test can tell
// "no profile" from "no status given".
inline njson telnyx_number(std::string id, std::string phone, njson profile, njson status = nullptr) {
  njson n{{"id", std::move(id)}, {"phone_number", std::move(phone)}, {"connection_id", nullptr},
          {"messaging_profile_id", std::move(profile)}, {"tags", njson::array()}};
  if (!status.is_null()) n["status"] = std::move(status);
  return n;
}
// `denied` maps a number, written in digits without the plus, to the reason the fake gives for
// refusing it.
inline njson zadarma_account(njson denied = njson::object()) {
  return njson{{"api_key", kZadarmaKey}, {"api_secret", kZadarmaSecret}, {"balance", 12.5}, {"currency", "EUR"},
               {"sips", njson::array()}, {"numbers", njson::array()}, {"sms_denied", std::move(denied)},
               {"fail", njson::array()}};
}

// The accounts as their connect commands leave them.
inline void connect_twilio(AlertWorld& a, const testing::CarrierFake& fake) {
  a.put_setting(db::keys::kTwilioApiBase, fake.base());
  a.put_setting(db::keys::kTwilioAccountSid, kTwilioSid);
  a.w.put(twilio::kAuthTokenSecret, kTwilioToken);
}
inline void connect_telnyx(AlertWorld& a, const testing::CarrierFake& fake) {
  // The Telnyx base includes the version path, while the Twilio and Zadarma bases are stored bare.
  // Without "/v2" the requests would miss the fake's routes.
  a.put_setting(db::keys::kTelnyxApiBase, fake.base() + "/v2");
  a.w.put(telnyx::kApiKeySecret, kTelnyxKey);
}
inline void connect_zadarma(AlertWorld& a, const testing::CarrierFake& fake) {
  a.put_setting(db::keys::kZadarmaApiBase, fake.base());
  a.w.put(zadarma::kApiKeySecret, kZadarmaKey);
  a.w.put(zadarma::kApiSecretSecret, kZadarmaSecret);
}

// Matches the method exactly and the path by its ending, so a caller need not spell out version or
// account parts. The query is a field of its own and does not affect the match. The order of
// arrival is kept, and no match gives an empty list.
inline std::vector<njson> carrier_requests(const testing::CarrierFake& fake, std::string_view method,
                                           std::string_view suffix) {
  std::vector<njson> out;
  for (const auto& r : fake.requests()) {
    if (r["method"] == method && r["path"].get<std::string>().ends_with(suffix)) out.push_back(r);
  }
  return out;
}

}  // namespace corvane::alerts_test
