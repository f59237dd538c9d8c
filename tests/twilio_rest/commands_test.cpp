// The Twilio account commands through the command table, against the fake:
// connect (input checks, what is stored and what is not), status in its
// connected, failing and refused forms, disconnect, and the paged number list.
#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "runtime/clock.hpp"
#include "twilio_rest/twilio_world.hpp"

namespace corvane::twilio_test {
namespace {

using provider_commands_test::route;

// Tests compare this object whole, so an answer with a missing key, an extra key or an empty
// string in place of null fails too.
const njson kNotConnected = {{"connected", false}, {"account_sid_masked", nullptr}, {"friendly_name", nullptr},
                             {"error", nullptr},   {"rejected", false}};

TEST(TwilioConnect, InputChecks) {
  World w;
  ui_language_set(UiLanguage::En);
  const std::string sid_msg =
      "The Account SID starts with “AC” and is 34 characters long (you'll find it in the Twilio console).";
  const std::string token_msg = "Paste the full Auth Token from the Twilio console.";
  struct Case {
    std::string sid, token, message;
  };
  // Each case breaks one rule. The first SID has the right prefix and length (2 + 32 characters)
  // but a "g", which is not a hex digit; the second has a lower-case prefix. The first token is 15
  // characters long; the last carries the bullets of a masked value, as if pasted back from a
  // display.
  const std::vector<Case> cases = {
      {"ACg1b2c3d4e5f60718293a4b5c6d7e8f90", kToken, sid_msg},
      {"aca1b2c3d4e5f60718293a4b5c6d7e8f90", kToken, sid_msg},
      {kSid, "0123456789abcde", token_msg},
      {kSid, "••••cdef0123456789abcdef", token_msg},
  };
  for (const auto& c : cases) {
    njson r = w.run("twilio_connect", {{"account_sid", c.sid}, {"auth_token", c.token}});
    EXPECT_EQ(r, (njson{{"code", "invalid_input"}, {"message", c.message}})) << c.sid << " " << c.token;
  }
  // No refused pair may leave a SID or token behind, or status would stop reporting the
  // unconnected state.
  EXPECT_EQ(w.run("twilio_status"), kNotConnected);
}

TEST(TwilioConnect, TrimmedSidStoredAndWrongTokenStoresNothing) {
  TwilioFake fake(account_file());
  World w;
  point_at(w, fake);
  ui_language_set(UiLanguage::En);
  // This token has 22 plain characters, so it passes the input check and is refused by the account
  // request instead. That is why the code is unauthorized and not invalid_input.
  njson refused = w.run("twilio_connect", {{"account_sid", kSid}, {"auth_token", "wrong-token-0123456789"}});
  EXPECT_EQ(refused["code"], "unauthorized");
  EXPECT_FALSE(setting_text(w, db::keys::kTwilioAccountSid));
  EXPECT_FALSE(w.secret(twilio::kAuthTokenSecret));

  // With its two spaces the SID is 36 characters long, so it must be trimmed before its length is
  // checked. The masked form keeps the first four and last four characters.
  njson ok = w.run("twilio_connect", {{"account_sid", std::string(" ") + kSid + " "}, {"auth_token", kToken}});
  EXPECT_EQ(ok, (njson{{"connected", true}, {"account_sid_masked", "ACa1…8f90"}, {"friendly_name", "Salon Test"},
                       {"error", nullptr}, {"rejected", false}}));
  // Settings are kept as JSON text, so a string comes back with its quotes; the secret below is
  // compared as the bare token.
  EXPECT_EQ(setting_text(w, db::keys::kTwilioAccountSid), std::string("\"") + kSid + "\"");
  EXPECT_EQ(setting_text(w, db::keys::kTwilioFriendlyName), "\"Salon Test\"");
  EXPECT_EQ(w.secret(twilio::kAuthTokenSecret), kToken);
  for (const auto& r : fake.requests()) EXPECT_TRUE(r["raw_path"].get<std::string>().starts_with("/2010-04-01/"));
}

TEST(TwilioStatus, ConnectedSuspendedAndDisconnected) {
  njson account = account_file();
  TwilioFake fake(account);
  World w;
  point_at(w, fake);
  store_account(w);
  ui_language_set(UiLanguage::En);
  // The number watch's pass starts when the account answers.
  std::vector<std::string> watched;
  {
    std::lock_guard lock(w.state->telephony.watch_mu);
    // The hook is replaced under its mutex by one that only records the carrier, so the test can
    // count how often status starts the watch.
    w.state->telephony.numbers_watch_start = [&watched](const App&, std::string carrier) { watched.push_back(carrier); };
  }
  EXPECT_EQ(w.run("twilio_status"), (njson{{"connected", true}, {"account_sid_masked", "ACa1…8f90"},
                                           {"friendly_name", "Salon Test"}, {"error", nullptr}, {"rejected", false}}));
  EXPECT_EQ(watched, std::vector<std::string>{"twilio"});

  account["status"] = "suspended";
  TwilioFake suspended(account);
  // Only the server changes here. The world keeps its stored SID, token and friendly name, which
  // lets the next answer show what status falls back on.
  point_at(w, suspended);
  njson s = w.run("twilio_status");
  // A refusal by the account does not undo the connection: connected stays true and rejected
  // carries the refusal.
  EXPECT_EQ(s["connected"], true);
  EXPECT_EQ(s["rejected"], true);
  EXPECT_EQ(s["friendly_name"], "Salon Test");  // the stored one
  EXPECT_EQ(s["error"],
            "The Twilio account is suspended or out of credit (status: suspended). Top up or reactivate the account in "
            "the Twilio console.");
  // Still one entry, from the first status: a suspended account must not start the watch again.
  EXPECT_EQ(watched.size(), 1u);

  // Imported before the disconnect so that the count at the end can show that the number's row
  // outlives the account's settings.
  import_number(w, kPn1, "+40311111111");
  EXPECT_EQ(w.run("twilio_disconnect"), nullptr);
  EXPECT_EQ(w.run("twilio_status"), kNotConnected);
  EXPECT_FALSE(setting_text(w, db::keys::kTwilioFriendlyName));
  auto numbers = db::db_numbers_list(*w.state->db);
  ASSERT_TRUE(numbers.ok());
  EXPECT_EQ(numbers->size(), 1u);
}

TEST(TwilioStatus, TimeoutKeepsTheStoredNameAndIsNotARefusal) {
  // The account route holds its answer for 60 seconds, far past the point where the client gives
  // up.
  TwilioFake fake(account_file(), njson::array({route("GET", std::string("/2010-04-01/Accounts/") + kSid + ".json",
                                                      {{"stall_ms", 60000}, {"json", njson::object()}})}));
  // Time moves only when the test advances it, so the timeout needs no real waiting. The clock is
  // declared before the world that points to it and so outlives it.
  runtime::ManualClock clock;
  World w(WorldOptions{{}, &clock});
  point_at(w, fake);
  store_account(w);
  ui_language_set(UiLanguage::En);
  std::optional<njson> answer;
  std::thread t([&] { answer = w.run("twilio_status"); });
  // The order matters: the request must have arrived and a timer must be pending before the clock
  // moves. Advancing earlier could leave the timer set afterwards, with nothing to fire it, and
  // join would hang.
  ASSERT_TRUE(fake.peer().wait_for([](const njson& l) { return l.contains("method"); }).has_value());
  ASSERT_TRUE(clock.wait_pending(1));
  clock.advance(std::chrono::seconds(20));
  // The thread writes answer without a lock, so it may be read only after the join.
  t.join();
  EXPECT_EQ(*answer, (njson{{"connected", true}, {"account_sid_masked", "ACa1…8f90"}, {"friendly_name", "Salon Test"},
                            {"error", "Twilio didn't respond in time. Check your internet connection."},
                            {"rejected", false}}));
}

// SIDs are "PN" plus the index padded to 32 digits, 34 characters that fit the 40-byte buffer.
// They differ by index, so a test can tell a number's position from its SID.
njson numbers_of(int n) {
  njson list = njson::array();
  for (int i = 0; i < n; ++i) {
    char sid[40];
    std::snprintf(sid, sizeof sid, "PN%032d", i);
    list.push_back({{"sid", sid}, {"phone_number", "+4031000000" + std::to_string(i)}});
  }
  return list;
}

TEST(TwilioListNumbers, ThreePagesNamesUrlsAndImported) {
  // The three numbers differ in what they leave out: the first has both name and URL, the second
  // an empty URL and no name, the third an empty name and no URL.
  njson numbers = njson::array({{{"sid", kPn1}, {"phone_number", "+40311111111"}, {"friendly_name", "Recepție"},
                                 {"voice_url", "https://old.example/voice"}},
                                {{"sid", kPn2}, {"phone_number", "+40322222222"}, {"voice_url", ""}},
                                {{"sid", kPn3}, {"phone_number", "+40333333333"}, {"friendly_name", ""}}});
  // One number per page forces three requests for three numbers.
  TwilioFake fake(account_file(numbers, 1));
  World w;
  point_at(w, fake);
  store_account(w);
  import_number(w, kPn3, "+40333333333");
  njson list = w.run("twilio_list_numbers");
  // A missing friendly name is replaced by the phone number, while an empty one stays empty. A
  // voice URL that is empty or missing becomes null in both cases.
  EXPECT_EQ(list, njson::array({{{"sid", kPn1}, {"e164", "+40311111111"}, {"friendly_name", "Recepție"},
                                 {"voice_url", "https://old.example/voice"}, {"imported", false}},
                                {{"sid", kPn2}, {"e164", "+40322222222"}, {"friendly_name", "+40322222222"},
                                 {"voice_url", nullptr}, {"imported", false}},
                                {{"sid", kPn3}, {"e164", "+40333333333"}, {"friendly_name", ""},
                                 {"voice_url", nullptr}, {"imported", true}}}));
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0]["query"], "PageSize=1000");
  // The client asks for 1000 per page, but the later request carries the fake's own PageSize=1, so
  // the next link is followed as given. Pages count from 0, which makes the third request Page=2.
  EXPECT_EQ(reqs[2]["query"].get<std::string>().substr(0, 18), "PageSize=1&Page=2&");
}

TEST(TwilioListNumbers, PageLinksThatEndOrLeaveTheAccount) {
  const std::string first = std::string("/2010-04-01/Accounts/") + kSid + "/IncomingPhoneNumbers.json";
  const njson one = {{"sid", kPn1}, {"phone_number", "+40311111111"}};
  // Replaces the number list with one fixed page, so each block below chooses its own entries and
  // next link.
  auto page = [&](njson numbers, njson next) {
    njson body = {{"incoming_phone_numbers", std::move(numbers)}, {"next_page_uri", std::move(next)}};
    return njson::array({route("GET", first, njson{{"json", std::move(body)}})});
  };
  World w;
  store_account(w);
  ui_language_set(UiLanguage::En);
  {
    // An empty next link ends the list after one request.
    TwilioFake fake(account_file(), page(njson::array({one}), ""));
    point_at(w, fake);
    EXPECT_EQ(w.run("twilio_list_numbers").size(), 1u);
    EXPECT_EQ(fake.requests().size(), 1u);
  }
  {
    // A link that begins with two slashes names another host. The command fails without requesting
    // it, and the number already read is not returned as a partial list.
    TwilioFake fake(account_file(), page(njson::array({one}), "//evil.example/steal"));
    point_at(w, fake);
    njson r = w.run("twilio_list_numbers");
    EXPECT_EQ(r["code"], "provider");
    EXPECT_EQ(r["message"], "Number list: unexpected Twilio response: next_page_uri: //evil.example/steal");
    EXPECT_EQ(fake.requests().size(), 1u);
  }
  {
    // One entry without a phone number fails the whole list; the good entry before it is not
    // returned alone.
    TwilioFake fake(account_file(), page(njson::array({one, njson{{"sid", "x"}}}), nullptr));
    point_at(w, fake);
    njson r = w.run("twilio_list_numbers");
    EXPECT_EQ(r["code"], "provider");
    EXPECT_TRUE(r["message"].get<std::string>().starts_with("Number list: unexpected Twilio response: missing field "
                                                            "`phone_number`"));
  }
  // Only the token is removed and the SID setting stays, so this covers a half-stored account. The
  // fakes above are gone by now, so the answer cannot come from them.
  ASSERT_TRUE(secret_delete(w.state->vault, twilio::kAuthTokenSecret).ok());
  EXPECT_EQ(w.run("twilio_list_numbers")["code"], "missing_key");
}

TEST(TwilioListNumbers, ManyPagesFollowedInOrder) {
  // 25 numbers at 10 per page arrive as 10, 10 and 5, hence three requests; the last SID shows
  // that the pages were joined in order.
  TwilioFake fake(account_file(numbers_of(25), 10));
  World w;
  point_at(w, fake);
  store_account(w);
  njson list = w.run("twilio_list_numbers");
  ASSERT_EQ(list.size(), 25u);
  EXPECT_EQ(list[24]["sid"], numbers_of(25)[24]["sid"]);
  EXPECT_EQ(fake.requests().size(), 3u);
}

}  // namespace
}  // namespace corvane::twilio_test
