// The Twilio REST client against the fake Twilio API: addresses and
// authentication, the error mapping of every kind of answer, the 20 s limit
// on a manual clock, the stored account, and the account and call endpoints.
#include <gtest/gtest.h>

#include "db/calls.hpp"
#include "runtime/clock.hpp"
#include "twilio_rest/twilio_world.hpp"

namespace corvane::twilio_test {
namespace {

using namespace corvane::twilio;

// Runs the Twilio client against a local fake and compares both what it sends and how it reports
// what comes back. Error mapping and text helpers are called directly, while requests run as tasks
// on the world's runtime and return either a value or an AppError with a code and a message.
// Clients are built from stored settings and the vault, or by hand with the fake's address.
// Afterwards the requests recorded by the fake show what really went out, including that nothing
// did. Messages depend on the language: direct calls use LanguageOverride, and requests that run
// on other threads use the global setting.
struct StatusCase {
  std::uint16_t status;
  std::string body;
  std::string code;
  std::string message;  // English
};

// The error code is what callers can branch on, and the message is what a person reads, so every
// row fixes both.
TEST(TwilioErrors, AnswersMapByStatusCodeAndMessage) {
  LanguageOverride en(1);
  // The body decides as well as the status. Under 401 a message about suspension gives no_credit,
  // while "Authenticate" with the same code 20003 gives unauthorized. Code 10001 means no_credit
  // even under 400, and 402 needs no body at all. A body that is not a JSON object leaves only the
  // status to show, as in HTTP 502. A message of blanks is trimmed to nothing but still counts as
  // present, so HTTP 400 does not take its place.
  const std::vector<StatusCase> cases = {
      {401, R"({"code":20003,"message":"Your account is suspended"})", "no_credit",
       "The Twilio account is suspended or out of credit (Your account is suspended (Twilio code 20003)). Top up or "
       "reactivate the account in the Twilio console."},
      {401, R"({"code":20003,"message":"Authenticate"})", "unauthorized",
       "Twilio is refusing access (401): the account may be suspended or out of credit, or the Account SID / Auth "
       "Token changed."},
      {403, "<html>", "unauthorized",
       "Twilio is refusing access (403): the account may be suspended or out of credit, or the Account SID / Auth "
       "Token changed."},
      {400, R"({"code":10001,"message":"x"})", "no_credit",
       "The Twilio account is suspended or out of credit (x (Twilio code 10001)). Top up or reactivate the account in "
       "the Twilio console."},
      {402, "", "no_credit",
       "The Twilio account is suspended or out of credit (HTTP 402). Top up or reactivate the account in the Twilio "
       "console."},
      {500, R"({"message":"Account closed"})", "provider", "Number list: Twilio returned an error: Account closed"},
      {502, "<html><body>Bad gateway</body></html>", "provider", "Number list: Twilio returned an error: HTTP 502"},
      {400, R"({"code":21402,"message":"   "})", "provider", "Number list: Twilio returned an error:  (Twilio code 21402)"},
      {400, R"({"message":"   "})", "provider", "Number list: Twilio returned an error: "},
      {404, R"({"code":20404,"message":"Gone"})", "not_found", "Number list: not found in the Twilio account (Gone (Twilio code 20404))."},
      {422, R"(["not","an","object"])", "provider", "Number list: Twilio returned an error: HTTP 422"},
  };
  for (const auto& c : cases) {
    // The label opens the provider and not_found messages. The no_credit and unauthorized ones
    // leave it out, since they concern the whole account and not one request.
    AppError e = twilio_status_error(c.status, c.body, twilio::texts::kLabelNumberList);
    EXPECT_EQ(e.code, c.code) << c.status << " " << c.body;
    EXPECT_EQ(e.message, c.message) << c.status << " " << c.body;
  }
}

TEST(TwilioErrors, NotFoundOfACallInRomanian) {
  LanguageOverride ro(0);
  // The subject passed in takes the place of the label, so the same mapping can speak of a call.
  AppError e = twilio_status_error(404, R"({"code":20404,"message":"The requested resource was not found"})",
                                   db::texts::kCallSubject);
  EXPECT_EQ(e.code, "not_found");
  EXPECT_EQ(e.message, "Apelul: nu există în contul Twilio (The requested resource was not found (cod Twilio 20404)).");
}

TEST(TwilioChecks, AccountSidFormAndMask) {
  EXPECT_TRUE(twilio_account_sid_check("ACa1b2c3d4e5f60718293a4b5c6d7e8f90"));
  // The 32 hex digits may be in either case, but the AC in front may not, as the first bad value
  // below shows.
  EXPECT_TRUE(twilio_account_sid_check("ACA1B2C3D4E5F60718293A4B5C6D7E8F90"));
  // The bad values are, in order: a lower case prefix, 31 digits, 33 digits, a letter outside hex,
  // another kind of SID, and nothing.
  for (std::string_view bad : {"aca1b2c3d4e5f60718293a4b5c6d7e8f90", "ACa1b2c3d4e5f60718293a4b5c6d7e8f9",
                               "ACa1b2c3d4e5f60718293a4b5c6d7e8f900", "ACg1b2c3d4e5f60718293a4b5c6d7e8f90",
                               "PNa1b2c3d4e5f60718293a4b5c6d7e8f90", ""}) {
    EXPECT_FALSE(twilio_account_sid_check(bad)) << bad;
  }
  // Ten characters keep the first four and the last four. Eight are returned whole, as there would
  // be nothing between the two ends to hide.
  EXPECT_EQ(services::twilio_sid_mask("abcdefghij"), "abcd…ghij");
  EXPECT_EQ(services::twilio_sid_mask("abcdefgh"), "abcdefgh");
  // Escaping the slashes keeps a value inside its own path segment, so it can't climb to another
  // resource. The dots stay as they are, and a blank becomes %20, not the plus sign used in forms.
  EXPECT_EQ(twilio_path_segment("PN1/../x y"), "PN1%2F..%2Fx%20y");
}

TEST(TwilioClientStore, BaseAddressAndNotConnected) {
  World w;
  EXPECT_EQ(twilio_api_base(*w.state->db), kDefaultApiBase);
  // A setting of blanks counts as not set, so the default address applies.
  put_setting(w, db::keys::kTwilioApiBase, "   ");
  EXPECT_EQ(twilio_api_base(*w.state->db), kDefaultApiBase);
  // Every trailing slash is dropped, so a path that starts with a slash can be appended without
  // doubling it.
  put_setting(w, db::keys::kTwilioApiBase, "http://127.0.0.1:9///");
  EXPECT_EQ(twilio_api_base(*w.state->db), "http://127.0.0.1:9");
  // An address that is neither https nor loopback http is not used.
  put_setting(w, db::keys::kTwilioApiBase, "http://api.example.com");
  EXPECT_EQ(twilio_api_base(*w.state->db), kDefaultApiBase);

  // An account that was never connected is not an error here: the call succeeds and holds no
  // client. Callers must check both levels.
  auto none = twilio_client_from_store(*w.state->db, w.state->vault, w.state->providers->http());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value());
  // An empty SID counts as none even though the token is stored next to it.
  put_setting(w, db::keys::kTwilioAccountSid, "");
  w.put(kAuthTokenSecret, kToken);
  none = twilio_client_from_store(*w.state->db, w.state->vault, w.state->providers->http());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value());
  put_setting(w, db::keys::kTwilioAccountSid, kSid);
  // Now it is the other way round: the SID is there and the token is gone. Neither half is enough
  // alone.
  ASSERT_TRUE(secret_delete(w.state->vault, kAuthTokenSecret).ok());
  LanguageOverride en(1);
  // This variant is for callers that can't go on without an account: it turns the missing client
  // into an error that tells the user where to connect.
  auto missing = twilio_client_or_missing_key(*w.state->db, w.state->vault, w.state->providers->http());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "missing_key");
  EXPECT_EQ(missing.error().message, "The Twilio account isn't connected. Connect it in Numbers & SIP.");
}

TEST(TwilioRequests, BasicAuthSingleSlashAndAccountFetch) {
  TwilioFake fake(account_file());
  World w;
  point_at(w, fake);
  store_account(w);
  auto name = run(w, twilio_account_fetch(stored_client(w)));
  ASSERT_TRUE(name.ok()) << name.error().message;
  EXPECT_EQ(name.value(), "Salon Test");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The raw path is compared as it was sent, so a doubled slash or a different escape would show.
  EXPECT_EQ(reqs[0]["raw_path"], fake.account_path(".json"));
  // The complete header is compared, which fixes the scheme and the encoded credentials together.
  EXPECT_EQ(reqs[0]["headers"]["authorization"],
            "Basic QUNhMWIyYzNkNGU1ZjYwNzE4MjkzYTRiNWM2ZDdlOGY5MDowMTIzNDU2Nzg5YWJjZGVmMDEyMzQ1Njc4OWFiY2RlZg==");
}

// Over TLS the peer's certificate is checked against the test CA.
TEST(TwilioRequests, OverTls) {
  // The last argument makes the fake answer over TLS, with a certificate issued by its own test
  // CA.
  TwilioFake fake(account_file(), njson::array(), true);
  World w;
  HttpClientOptions trusted;
  // The CA is added for this client alone. The second client below lacks it and must refuse the
  // same server.
  trusted.extra_ca_pem = fake.ca_pem();
  auto name = run(w, twilio_account_fetch(twilio_client_new(HttpClient(trusted), fake.base(), kSid, kToken)));
  ASSERT_TRUE(name.ok()) << name.error().message;
  EXPECT_EQ(name.value(), "Salon Test");
  auto refused = run(w, twilio_account_fetch(twilio_client_new(HttpClient(), fake.base(), kSid, kToken)));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "network");
  // Still one request: the refused connection ended before any HTTP was sent, so the credentials
  // never left.
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(TwilioRequests, AccountStatesAndWrongToken) {
  ui_language_set(UiLanguage::En);  // the requests run on the runtime's threads
  njson suspended = account_file();
  // The account record is fetched without an HTTP error, and its status field alone turns the
  // result into no_credit.
  suspended["status"] = "suspended";
  TwilioFake fake(suspended);
  World w;
  point_at(w, fake);
  store_account(w);
  auto r = run(w, twilio_account_fetch(stored_client(w)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "no_credit");
  EXPECT_EQ(r.error().message,
            "The Twilio account is suspended or out of credit (status: suspended). Top up or reactivate the account in "
            "the Twilio console.");

  TwilioClient wrong = stored_client(w);
  // Only this copy gets the wrong token; the stored account stays as it was.
  wrong.auth_token = "not-the-token-000000";
  r = run(w, twilio_account_fetch(wrong));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "unauthorized");

  // An account record without status is fine; one that is not an account is not.
  TwilioFake bare(account_file(), njson::array({provider_commands_test::route(
                                      "GET", fake.account_path(".json"), {{"json", {{"friendly_name", "X"}}}}),
                                  provider_commands_test::route("GET", fake.account_path("/Calls.json"),
                                                                {{"json", njson::array()}})}));
  TwilioClient c = twilio_client_new(w.state->providers->http(), bare.base(), kSid, kToken);
  r = run(w, twilio_account_fetch(c));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), "X");
  // twilio_get_json passes on any valid JSON, here an array. Checking the shape is left to callers
  // such as twilio_account_fetch.
  auto listed = run(w, twilio_get_json(c, twilio_account_url(c, "/Calls.json"), twilio::texts::kLabelAccount));
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->is_array());
}

TEST(TwilioRequests, UnexpectedAnswerAndUnreachable) {
  ui_language_set(UiLanguage::En);  // the requests run on the runtime's threads
  TwilioFake fake(account_file(), njson::array({provider_commands_test::route(
                                      "GET", std::string("/2010-04-01/Accounts/") + kSid + ".json",
                                      {{"text", R"({"status": 5})"}})}));
  World w;
  TwilioClient c = twilio_client_new(w.state->providers->http(), fake.base(), kSid, kToken);
  auto r = run(w, twilio_account_fetch(c));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "provider");
  // The parse error names the place: in {"status": 5} the 5 is the twelfth character. The label in
  // front tells which request got the odd answer.
  EXPECT_EQ(r.error().message,
            "Twilio account: unexpected Twilio response: invalid type: integer `5`, expected a string at line 1 column 12");

  // Nothing listens on the port of a stopped fake.
  TwilioClient gone = twilio_client_new(w.state->providers->http(), "http://127.0.0.1:1", kSid, kToken);
  r = run(w, twilio_account_fetch(gone));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "network");
  // Just the beginning is compared, because the rest is the reason for the failed connection and
  // may differ between systems.
  EXPECT_TRUE(r.error().message.starts_with("Couldn't reach Twilio: ")) << r.error().message;
}

// The limit runs on the client's clock: a stalled answer ends at 20 s of
// manual time, not before.
TEST(TwilioRequests, TwentySecondLimitOnTheManualClock) {
  ui_language_set(UiLanguage::En);  // the requests run on the runtime's threads
  // The fake stalls for 60 s of real time, far longer than the test needs, so its answer can't
  // come before the limit does.
  TwilioFake fake(account_file(), njson::array({provider_commands_test::route(
                                      "GET", std::string("/2010-04-01/Accounts/") + kSid + ".json",
                                      {{"stall_ms", 60000}, {"json", njson::object()}})}));
  runtime::ManualClock clock;
  // The world takes the manual clock, and the client gets it through the world's HTTP client.
  World w(WorldOptions{{}, &clock});
  TwilioClient c = twilio_client_new(w.state->providers->http(), fake.base(), kSid, kToken);
  // Spawned and not run to its end, because this thread has to move the clock while the request
  // hangs.
  auto task = w.rt.spawn(twilio_account_fetch(c));
  // Waits until the fake has logged the request, so what is timed is the wait for an answer and
  // not the connecting.
  ASSERT_TRUE(fake.peer().wait_for([](const njson& l) { return l.contains("method"); }).has_value());
  // The limit must be registered as a timer first. Otherwise the 19 s would pass before it starts
  // counting, and 20 s would not be enough to end it.
  ASSERT_TRUE(clock.wait_pending(1));
  clock.advance(std::chrono::seconds(19));
  // At 19 s the request must still be open. The next second reaches 20 s exactly and ends it.
  EXPECT_FALSE(task.is_finished());
  clock.advance(std::chrono::seconds(1));
  auto r = task.wait();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "timeout");
  EXPECT_EQ(r.error().message, "Twilio didn't respond in time. Check your internet connection.");
}

TEST(TwilioRequests, FormPostKeepsThePairOrder) {
  // The number has to exist in the fake account, or the update would find nothing to change.
  TwilioFake fake(account_file(njson::array({{{"sid", kPn1}, {"phone_number", "+40311111111"}}})));
  World w;
  TwilioClient c = twilio_client_new(w.state->providers->http(), fake.base(), kSid, kToken);
  // The pairs are given as a list and have to go out in that order, with VoiceUrl before
  // FriendlyName although the alphabet would swap them.
  auto r = run(w, twilio_post_form_json(c, twilio_account_url(c, std::string("/IncomingPhoneNumbers/") + kPn1 + ".json"),
                                        {{"VoiceUrl", "https://pub.example/twilio/voice?a=1&b=2"}, {"FriendlyName", "Birou nou"}},
                                        twilio::texts::kLabelAccount));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ((*r)["friendly_name"], "Birou nou");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The & and = inside the address are escaped as %26 and %3D. Left bare, they would split the
  // value into extra fields. A blank becomes a plus sign, as forms require.
  EXPECT_EQ(reqs[0]["body"], "VoiceUrl=https%3A%2F%2Fpub.example%2Ftwilio%2Fvoice%3Fa%3D1%26b%3D2&FriendlyName=Birou+nou");
  // The fake's decoded view proves that the escaping can be undone without loss.
  EXPECT_EQ(reqs[0]["form"], njson::array({njson::array({"VoiceUrl", "https://pub.example/twilio/voice?a=1&b=2"}),
                                           njson::array({"FriendlyName", "Birou nou"})}));
}

// A delete aims at the resource being gone, so one that is already missing counts as done. That
// makes it fine to repeat after an interrupted attempt.
TEST(TwilioRequests, DeleteOfAGoneResourceSucceeds) {
  TwilioFake fake(account_file());
  World w;
  TwilioClient c = twilio_client_new(w.state->providers->http(), fake.base(), kSid, kToken);
  auto r = run(w, twilio_delete(c, twilio_account_url(c, "/IncomingPhoneNumbers/PNgone.json"), twilio::texts::kLabelAccount));
  EXPECT_TRUE(r.ok());
  TwilioClient wrong = c;
  wrong.auth_token = "nope-nope-nope-nope";
  // Other failures still come through: with a wrong token nothing is known about the resource, so
  // success would be a false claim.
  r = run(w, twilio_delete(wrong, twilio_account_url(c, "/IncomingPhoneNumbers/PNgone.json"), twilio::texts::kLabelAccount));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "unauthorized");
}

TEST(TwilioRequests, CallCompletion) {
  const std::string call = "CA0123456789abcdef0123456789abcdef";
  njson account = account_file();
  // The fake knows this one call, so the first completion succeeds and the second finds it gone.
  account["calls"] = njson::array({call});
  TwilioFake fake(account);
  World w;
  TwilioClient c = twilio_client_new(w.state->providers->http(), fake.base(), kSid, kToken);
  // Not a call's SID: refused before anything is sent.
  for (std::string bad : {"CA0123/../../Accounts", "PN0123456789abcdef0123456789abcdef", ""}) {
    // The first value would lead to another path, the second has the form of another resource, and
    // the third is empty. All three give invalid_input.
    auto r = run(w, twilio_call_complete(c, bad));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "invalid_input");
  }
  // Checked before the valid call, so an empty list proves that the three refusals happened
  // locally.
  EXPECT_TRUE(fake.requests().empty());
  auto done = run(w, twilio_call_complete(c, call));
  ASSERT_TRUE(done.ok()) << done.error().message;
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "POST");
  EXPECT_EQ(reqs[0]["raw_path"], fake.account_path("/Calls/" + call + ".json"));
  // A call is ended by posting this one field to its own address, not by a delete.
  EXPECT_EQ(reqs[0]["form"], njson::array({njson::array({"Status", "completed"})}));
  EXPECT_EQ(fake.state()["calls"], njson::array());
  // Twilio no longer knows it.
  ui_language_set(UiLanguage::Ro);
  // Unlike a delete, completing a call that is gone reports not_found. A caller that just wants
  // the call over has to accept that code itself.
  auto again = run(w, twilio_call_complete(c, call));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, "not_found");
  EXPECT_TRUE(again.error().message.starts_with("Apelul: nu există în contul Twilio (")) << again.error().message;
}

TEST(TwilioServerless, OriginsFromSettingsOrDefaults) {
  World w;
  store_account(w);
  auto s = twilio_serverless_client_load(w.state->db, w.state->vault, w.state->providers->http());
  ASSERT_TRUE(s.ok()) << s.error().message;
  // The store holds only the account so far, so both origins come from the defaults.
  EXPECT_EQ(s->serverless_base, kDefaultServerlessBase);
  EXPECT_EQ(s->upload_base, kDefaultServerlessUploadBase);
  EXPECT_EQ(s->build_poll_interval, std::chrono::seconds(2));
  // With a poll every 2 s, a build gets about 90 looks before the 180 s are up.
  EXPECT_EQ(s->build_wait_limit, std::chrono::seconds(180));
  // The slash at the end is kept as stored, unlike in the API base address, so code that appends a
  // path to it has to allow for one.
  put_setting(w, db::keys::kTwilioServerlessBase, "http://127.0.0.1:7/");
  put_setting(w, db::keys::kTwilioServerlessUploadBase, "http://127.0.0.1:8");
  // The settings are read at load time, so a client loaded earlier does not follow a change and
  // has to be loaded again.
  s = twilio_serverless_client_load(w.state->db, w.state->vault, w.state->providers->http());
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->serverless_base, "http://127.0.0.1:7/");
  EXPECT_EQ(s->upload_base, "http://127.0.0.1:8");
  ASSERT_TRUE(secret_delete(w.state->vault, kAuthTokenSecret).ok());
  // The origins are still set, but without the token there is no account to use, and the load
  // fails instead of returning an empty client.
  s = twilio_serverless_client_load(w.state->db, w.state->vault, w.state->providers->http());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().code, "missing_key");
}

}  // namespace
}  // namespace corvane::twilio_test
