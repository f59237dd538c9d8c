// The SMS legs through the carrier accounts: the sending number's choice,
// the paging of the number lists and the judging of each reply, against the
// stateful carrier fakes and scripted answers in the carriers' own forms.
#include <gtest/gtest.h>

#include "alerts/sms_carriers.hpp"
#include "carriers.hpp"
#include "i18n/language.hpp"

namespace corvane::alerts_test {
namespace {

using provider_commands_test::route;

// One test's application together with the means to run a send on it. `run` drives the coroutine
// to its end and hands back its result, so the tests read as plain sequential code, and `http`
// gives the client that the application's own providers use.
struct Leg {
  AlertWorld a;
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return a.run(std::move(op));
  }
  HttpClient http() { return a.w.state->providers->http(); }
};

TEST(TwilioSmsLeg, VoiceOnlyAndCapabilityLessNumbersCannotSend) {
  ui_language_set(UiLanguage::En);
  Leg l;
  // Two ways of being unable to send: capabilities that say no to SMS, and no capabilities at all.
  // The second is not taken as permission.
  testing::CarrierFake fake("twilio_fake.py", twilio_account(njson::array(
                                                  {twilio_number("PN1", "+40311111111", sms_caps(false)),
                                                   twilio_number("PN2", "+40322222222", nullptr)})));
  auto client = twilio::twilio_client_new(l.http(), fake.base(), kTwilioSid, kTwilioToken);
  Status r = l.run(alerts::twilio_sms_send(client, "+40722000111", "x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "invalid_input");
  EXPECT_EQ(r.error().message,
            "No number in the Twilio account can send SMS (many local numbers are voice-only). Add Web2SMS or "
            "connect Telegram.");
  // The sending number is chosen before anything is posted, so a failed choice leaves no message
  // request behind.
  EXPECT_TRUE(carrier_requests(fake, "POST", "/Messages.json").empty());

  // An account without numbers ends in the same error code as one whose numbers are voice-only.
  testing::CarrierFake empty("twilio_fake.py", twilio_account(njson::array()));
  Status none = l.run(alerts::twilio_sms_send(
      twilio::twilio_client_new(l.http(), empty.base(), kTwilioSid, kTwilioToken), "+40722000111", "x"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code, "invalid_input");
}

TEST(TwilioSmsLeg, FollowsNextPageUriToTheFirstSmsNumber) {
  Leg l;
  // A page cap of 1 forces one number per page. The first cannot send and the other two can, so
  // the expected sender is the one on page two.
  testing::CarrierFake fake("twilio_fake.py",
                            twilio_account(njson::array({twilio_number("PN1", "+40311111111", nullptr),
                                                         twilio_number("PN2", "+40322222222", sms_caps(true)),
                                                         twilio_number("PN3", "+40333333333", sms_caps(true))}),
                                           1));
  auto client = twilio::twilio_client_new(l.http(), fake.base(), kTwilioSid, kTwilioToken);
  Status r = l.run(alerts::twilio_sms_send(client, "+40722000111", "Corvane: test"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  auto pages = carrier_requests(fake, "GET", "/IncomingPhoneNumbers.json");
  // All three pages are read although page two already holds a number that can send.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0]["query"], "PageSize=1000");
  // Twilio counts pages from 0, so the second request carries "Page=1".
  EXPECT_NE(pages[1]["query"].get<std::string>().find("Page=1"), std::string::npos) << pages[1]["query"];
  auto posted = carrier_requests(fake, "POST", "/Messages.json");
  ASSERT_EQ(posted.size(), 1u);
  // The form body needs the plus of a number as %2B, since a bare "+" decodes to a space. The
  // space in the text is sent as exactly that "+".
  EXPECT_EQ(posted[0]["body"], "From=%2B40322222222&To=%2B40722000111&Body=Corvane%3A+test");
}

TEST(TelnyxSmsLeg, CandidatesAndThePreferenceForImportedNumbers) {
  using alerts::telnyx_sms_number_pick;
  auto num = [](std::string id, njson profile, njson status = nullptr) {
    return json::read_value<numbers::telnyx::RawNumber>(telnyx_number(id, "+1" + id, std::move(profile),
                                                                      std::move(status)))
        .value();
  };
  // None of these can send: a profile reading "UNAVAILABLE", a blank one, a null one, and a real
  // profile on a number whose purchase is still pending.
  std::vector<numbers::telnyx::RawNumber> none{num("1", "UNAVAILABLE"), num("2", "  "), num("3", nullptr),
                                               num("4", "mp-1", "purchase-pending")};
  EXPECT_EQ(telnyx_sms_number_pick(none, {}), nullptr);
  // The word for a missing profile is matched whatever its letter case, which rules out "1". "3"
  // has no status at all and still qualifies, as the preference check below shows.
  std::vector<numbers::telnyx::RawNumber> two{num("1", "Unavailable"), num("2", "mp-1", "active"), num("3", "mp-2")};
  EXPECT_EQ(telnyx_sms_number_pick(two, {})->id, "2");
  // The preferred ids win over list order: "9" matches no number and is passed over, then "3" is
  // taken ahead of the earlier candidate "2".
  EXPECT_EQ(telnyx_sms_number_pick(two, {"9", "3"})->id, "3");
  // Preference does not make a number able to send. "1" has no usable profile, so the choice falls
  // back to the first candidate.
  EXPECT_EQ(telnyx_sms_number_pick(two, {"1"})->id, "2");
}

const njson kSent = {{"data", {{"id", "msg-1"}, {"record_type", "message"}}}};

TEST(TelnyxSmsLeg, ThreePagesThenTheImportedCandidateSends) {
  Leg l;
  njson numbers = njson::array();
  // 520 numbers at 250 a page make pages of 250, 250 and 20. Both numbers given a profile below,
  // 505 and 519, lie on the third page, so stopping early would find no sender.
  for (int i = 0; i < 520; ++i) numbers.push_back(telnyx_number("n" + std::to_string(i), "+1555000" + std::to_string(i), nullptr));
  numbers[505]["messaging_profile_id"] = "mp-1";
  numbers[519]["messaging_profile_id"] = "mp-2";
  testing::CarrierFake fake("telnyx_fake.py", telnyx_account(numbers),
                            njson::array({route("POST", "/v2/messages", {{"json", kSent}})}));
  auto client = telnyx::telnyx_client_new(l.http(), fake.base() + "/v2", kTelnyxKey);
  // "n519" is passed as an imported number, so it has to win over 505, which comes first in the
  // list.
  Status r = l.run(alerts::telnyx_sms_send(client, {"n519"}, "+40722000111", "Corvane: test"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  auto pages = carrier_requests(fake, "GET", "/phone_numbers");
  ASSERT_EQ(pages.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Telnyx counts pages from 1, hence `i + 1`.
    EXPECT_NE(pages[i]["query"].get<std::string>().find("page[number]=" + std::to_string(i + 1)), std::string::npos)
        << pages[i]["query"];
    EXPECT_NE(pages[i]["query"].get<std::string>().find("page[size]=250"), std::string::npos);
  }
  auto sent = carrier_requests(fake, "POST", "/messages");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body"], R"({"from":"+1555000519","text":"Corvane: test","to":"+40722000111"})");
  EXPECT_EQ(sent[0]["headers"]["authorization"], std::string("Bearer ") + kTelnyxKey);
}

TEST(TelnyxSmsLeg, OnePageWithoutTotalPagesOrWhenAPageIsEmpty) {
  ui_language_set(UiLanguage::En);
  Leg l;
  njson full = njson::array();
  // Exactly a full page of 250, none of them able to send. Without a page total in the reply, a
  // full page does not lead to a second request.
  for (int i = 0; i < 250; ++i) full.push_back(telnyx_number("n" + std::to_string(i), "+1", "UNAVAILABLE"));
  // The second reply claims five pages but holds no numbers. The empty page ends the listing
  // despite the total, so a wrong count cannot keep it going.
  for (const njson& page : {njson{{"data", full}}, njson{{"data", njson::array()}, {"meta", {{"total_pages", 5}}}}}) {
    testing::CarrierFake fake("telnyx_fake.py", telnyx_account(njson::array()),
                              njson::array({route("GET", "/v2/phone_numbers", {{"json", page}})}));
    auto client = telnyx::telnyx_client_new(l.http(), fake.base() + "/v2", kTelnyxKey);
    Status r = l.run(alerts::telnyx_sms_send(client, {}, "+40722000111", "x"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "invalid_input");
    EXPECT_EQ(r.error().message,
              "No number in the Telnyx account can send SMS: assign a messaging profile to a number in the Telnyx "
              "portal (Messaging), or use Telegram.");
    EXPECT_EQ(carrier_requests(fake, "GET", "/phone_numbers").size(), 1u);
    EXPECT_TRUE(carrier_requests(fake, "POST", "/messages").empty());
  }
}

TEST(ZadarmaSmsLeg, DigitsOnlyAndTheDeniedNumbers) {
  ui_language_set(UiLanguage::En);
  Leg l;
  // The refusal reason has spaces around it on purpose of the check below, where they are gone
  // from the message shown to the user.
  testing::CarrierFake fake("zadarma_fake.py", zadarma_account({{"40733000222", " Number is blocked "}}));
  auto client = zadarma::zadarma_client_new(l.http(), fake.base(), kZadarmaKey, kZadarmaSecret);
  Status ok = l.run(alerts::zadarma_sms_send(client, "+40 722 000 111", "Corvane: test"));
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  auto sent = carrier_requests(fake, "POST", "/v1/sms/send/");
  ASSERT_EQ(sent.size(), 1u);
  // The plus and the spaces are stripped from the number: "+40 722 000 111" goes out as
  // 40722000111.
  EXPECT_EQ(sent[0]["params"], "format=json&message=Corvane%3A+test&number=40722000111");

  Status denied = l.run(alerts::zadarma_sms_send(client, "+40733000222", "x"));
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().code, "provider");
  EXPECT_EQ(denied.error().message, "The SMS: Zadarma refused it (Number is blocked).");
}

TEST(ZadarmaSmsLeg, AnErrorStatusWithHttp200IsRefused) {
  ui_language_set(UiLanguage::En);
  Leg l;
  // Sent with HTTP status 200, so the failure shows in the body alone. A send judged by the HTTP
  // status would report this message as delivered.
  const njson reply = {{"status", "error"}, {"message", "Not enough money"}};
  testing::CarrierFake fake("zadarma_fake.py", zadarma_account(),
                            njson::array({route("POST", "/v1/sms/send/", {{"json", reply}})}));
  auto client = zadarma::zadarma_client_new(l.http(), fake.base(), kZadarmaKey, kZadarmaSecret);
  Status r = l.run(alerts::zadarma_sms_send(client, "+40722000111", "x"));
  ASSERT_FALSE(r.ok());
  // The expected error comes from the shared Zadarma mapping, given the same status and body. This
  // checks that the send goes through that mapping, not the wording it produces.
  AppError want = zadarma::zadarma_api_error(200, reply.dump(), alerts::texts::kLabelSms);
  EXPECT_EQ(r.error().code, want.code);
  EXPECT_EQ(r.error().message, want.message);
}

}  // namespace
}  // namespace corvane::alerts_test
