// The SMS channel: the SMS form of the text, the Web2SMS request, and the
// choice among the connected services against the fakes.
#include <gtest/gtest.h>

#include "alerts/sms.hpp"
#include "carriers.hpp"
#include "i18n/language.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace corvane::alerts_test {
namespace {

TEST(SmsText, RomanianLettersDashesQuotesAndTheEllipsis) {
  // The first case holds both the comma-below and the cedilla forms of S and T, since Romanian
  // text is found with either.
  const std::pair<std::string, std::string> cases[] = {
      {"ĂÂăâÎîȘŞșşȚŢțţ", "AAaaIiSSssTTtt"},
      {"a – b — c", "a - b - c"},
      {"„citat” “altul”", "\"citat\" \"altul\""},
      {"stop…", "stop."},
      {"Corvane: alertă de probă. Așa vei afla dacă apelurile dau eroare.",
       "Corvane: alerta de proba. Asa vei afla daca apelurile dau eroare."},
      {"café 🙂 ß", "café 🙂 ß"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    const std::string out = alerts::sms_text_transliterate(in);
    EXPECT_EQ(out, want) << in;
    // Each character is replaced by exactly one, so the length in characters never changes. That
    // is why the ellipsis becomes a single dot and not three. Letters outside the table, such as é
    // and ß, and the emoji pass through unchanged.
    EXPECT_EQ(util::utf8_length(out), util::utf8_length(in)) << in;
  }
}

TEST(Web2SmsRequest, SignedBodyInByteOrder) {
  alerts::Web2SmsService config{"http://127.0.0.1:9", kApiKey, kSecret, "Corvane"};
  // One timestamp serves as both nonce and scheduleDatetime, and one text as both message and
  // visibleMessage.
  HttpRequest r = alerts::web2sms_request_build(config, "1767225600", "+40722000111", "Corvane: test");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "http://127.0.0.1:9/prepaid/message");
  ASSERT_TRUE(r.timeout.has_value());
  EXPECT_EQ(*r.timeout, std::chrono::seconds(20));
  // The comparison is on the raw text, so the order of the keys and the empty fields are pinned
  // too.
  EXPECT_EQ(r.body,
            R"({"apiKey":"KEY0123456789","callbackUrl":"","message":"Corvane: test","nonce":"1767225600",)"
            R"("recipient":"+40722000111","scheduleDatetime":"1767225600","sender":"Corvane","userData":"",)"
            R"("validityDatetime":"","visibleMessage":"Corvane: test"})");
  const std::string sig = alerts::web2sms_signature(kApiKey, kSecret, "1767225600", "Corvane", "+40722000111",
                                                    "Corvane: test");
  ASSERT_TRUE(r.header_value("Authorization").has_value());
  // The user part is the API key, and the signature stands where a password would. The secret goes
  // into the signature and is not sent itself.
  EXPECT_EQ(*r.header_value("Authorization"), "Basic " + util::base64_encode(std::string(kApiKey) + ":" + sig));
}

TEST(Web2SmsRequest, NonceIsWholeSecondsAndZeroBefore1970) {
  using std::chrono::seconds;
  // Milliseconds are dropped, not rounded: 1767225600.999 still gives 1767225600.
  EXPECT_EQ(alerts::web2sms_nonce(runtime::WallTime(seconds(1767225600)) + std::chrono::milliseconds(999)),
            "1767225600");
  // Five seconds before 1970 would be -5, and it is held at zero so that the nonce never carries a
  // minus sign.
  EXPECT_EQ(alerts::web2sms_nonce(runtime::WallTime(seconds(-5))), "0");
  EXPECT_EQ(alerts::web2sms_nonce(runtime::WallTime(seconds(0))), "0");
}

// The default text contains ă, a dash and an ellipsis, so each send through it also shows whether
// the text was put into its SMS form.
std::optional<alerts::ChannelReport> sms(AlertWorld& a, std::optional<std::string> phone,
                                         std::string text = "Corvane: alertă – test…") {
  return a.run(alerts::sms_send_alert(std::move(phone), std::move(text), a.w.state, a.w.rt));
}

TEST(SmsSend, NoPhoneGivesNoReport) {
  AlertWorld a;
  a.store_web2sms();
  // No report at all is different from a failed one: without a phone the channel has no target,
  // even with a gateway ready.
  EXPECT_FALSE(sms(a, std::nullopt).has_value());
  EXPECT_TRUE(a.fake.requests().empty());
}

TEST(SmsSend, ThroughWeb2SmsWithTheMaskedPhone) {
  ui_language_set(UiLanguage::En);
  AlertWorld a;
  a.store_web2sms();
  auto r = sms(a, "+40722000111");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->ok) << r->text;
  // The report hides the middle of the number, while the request below carries it in full.
  EXPECT_EQ(r->text, "SMS sent via Web2SMS to +40 722 *** 111.");
  auto sent = a.requests_to("/prepaid/message");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["json"]["message"], "Corvane: alerta - test.");
  EXPECT_EQ(sent[0]["json"]["recipient"], "+40722000111");
}

TEST(SmsSend, AGatewayWithoutItsSenderOrSecretIsSkipped) {
  ui_language_set(UiLanguage::En);
  const std::string none =
      "SMS: no SMS service is connected (Web2SMS or the Twilio, Telnyx or Zadarma account in Numbers & SIP).";
  AlertWorld a;
  // Key and secret are present and only the sender is blank. The gateway is passed over and the
  // text is the one for no service connected, not an error about the sender.
  a.store_web2sms("   ");
  auto blank = sms(a, "+40722000111");
  ASSERT_TRUE(blank && !blank->ok);
  EXPECT_EQ(blank->text, none);
  a.put_setting(db::keys::kAlertsWeb2smsSender, "Corvane");
  // The same result from the other side: a usable sender with the secret missing.
  ASSERT_TRUE(secret_delete(a.w.state->vault, "alerts:web2sms_secret").ok());
  auto no_secret = sms(a, "+40722000111");
  ASSERT_TRUE(no_secret && !no_secret->ok);
  EXPECT_EQ(no_secret->text, none);
  EXPECT_TRUE(a.fake.requests().empty());
}

TEST(SmsSend, AFailedLoadStopsBeforeAnyService) {
  ui_language_set(UiLanguage::En);
  AlertWorld a;
  a.store_web2sms();
  // Set after the account is stored, so that the failure meets the read made by the send itself.
  a.w.vault_unreadable_once();
  auto r = sms(a, "+40722000111");
  ASSERT_TRUE(r && !r->ok);
  EXPECT_TRUE(r->text.starts_with("SMS: ")) << r->text;
  // An account that cannot be read is not treated as one that is missing: the send ends there and
  // no gateway is tried.
  EXPECT_TRUE(a.fake.requests().empty());
}

TEST(SmsSend, ARefusingGatewayHandsOverToTwilio) {
  ui_language_set(UiLanguage::En);
  // The fake knows this key with another secret, so the signature made from the stored secret does
  // not match and the gateway refuses the message.
  AlertWorld a(AlertWorldOptions{.web2sms = {{"accounts", {{kApiKey, "another-secret"}}}}});
  testing::CarrierFake twilio("twilio_fake.py",
                              twilio_account(njson::array({twilio_number("PN1", "+40311111111", sms_caps(true))})));
  a.store_web2sms();
  connect_twilio(a, twilio);
  auto r = sms(a, "+40722000111");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->ok) << r->text;
  // One success makes the whole report a success, and the refusal before it is not mentioned.
  EXPECT_EQ(r->text, "SMS sent via Twilio to +40 722 *** 111.");
  auto posted = carrier_requests(twilio, "POST", "/Messages.json");
  ASSERT_EQ(posted.size(), 1u);
  // In a form body a bare + means a space, so the plus of each number is sent as %2B while the
  // spaces of the text become +. The text is in its SMS form here as well.
  EXPECT_EQ(posted[0]["body"], "From=%2B40311111111&To=%2B40722000111&Body=Corvane%3A+alerta+-+test.");
}

// Three services fail for three different reasons: a bad signature, no number able to send SMS,
// and a blocked recipient.
TEST(SmsSend, EveryFailureIsListedInOrder) {
  ui_language_set(UiLanguage::En);
  AlertWorld a(AlertWorldOptions{.web2sms = {{"accounts", {{kApiKey, "another-secret"}}}}});
  testing::CarrierFake twilio("twilio_fake.py",
                              twilio_account(njson::array({twilio_number("PN1", "+40311111111", sms_caps(false))})));
  // The refusals are keyed by the number without its plus sign.
  testing::CarrierFake zadarma("zadarma_fake.py", zadarma_account({{"40722000111", "Number is blocked"}}));
  a.store_web2sms();
  connect_twilio(a, twilio);
  connect_zadarma(a, zadarma);
  auto r = sms(a, "+40722000111");
  ASSERT_TRUE(r && !r->ok);
  // The failures are joined with a space in the order tried: Web2SMS, Twilio, Zadarma. Each part
  // names its service, so the reader can tell the reasons apart.
  EXPECT_EQ(r->text,
            "SMS via Web2SMS: Web2SMS rejected the message (code 268435459): Invalid signature "
            "SMS via Twilio: No number in the Twilio account can send SMS (many local numbers are voice-only). "
            "Add Web2SMS or connect Telegram. "
            "SMS via Zadarma: The SMS: Zadarma refused it (Number is blocked).");
  // Twilio fails while a sending number is being chosen, so no message is ever posted to it.
  EXPECT_TRUE(carrier_requests(twilio, "POST", "/Messages.json").empty());
}

}  // namespace
}  // namespace corvane::alerts_test
