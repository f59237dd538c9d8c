// The two carrier webhooks through the real local server: signed requests
// answered with byte-exact TwiML, refusals, the status callback, and a
// session that cannot start (alert, notification, fallback).
#include <gtest/gtest.h>

#include "commands/engine_host.hpp"
#include "common/command_answers.hpp"
#include "common/fake_provider.hpp"
#include "common/http_exchange.hpp"
#include "common/local_server_world.hpp"
#include "db/access.hpp"
#include "db/agents.hpp"
#include "db/numbers.hpp"
#include "engine/hooks/call_end_hooks.hpp"
#include "engine/session/session.hpp"
#include "engine/session_start.hpp"
#include "app/contexts/engine_context.hpp"
#include "base/log.hpp"
#include "platform/notifications.hpp"
#include "providers/http/client.hpp"
#include "providers/hub.hpp"
#include "telephony/rest/client.hpp"
#include "telephony/routes/call_ids.hpp"
#include "telephony/routes/webhooks.hpp"
#include "telephony/signature.hpp"
#include "telephony/twiml.hpp"

namespace corvane::telephony {
namespace {

using testing::http_exchange;
using testing::http_request;

// Stored in the vault as the account's token and used by post() to sign, so both ends agree unless
// a test passes its own signature.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
// Requests travel to a local port but are signed over this address, which SetUp also saves as
// public_url; the server finds the signature's base through that setting.
constexpr const char* kBase = "https://pub.example";
constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// The whole answer to a refused call that has no fallback number, compared byte for byte.
const std::string kReject = std::string(kDecl) + "<Response><Reject reason=\"busy\"/></Response>";

// Encodes the same pairs that get signed, so the server decodes exactly what the signature covers.
std::string form_body(const FormParams& params) { return twilio::twilio_form_body(params); }

// Stands in for the desktop notifications and keeps each one as "title | body" so that tests can
// compare one string.
struct Notes final : NotificationService {
  Status show(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mu);
    shown.push_back(std::string(title) + " | " + std::string(body));
    return {};
  }
  // Guards shown, which a webhook may fill on another thread while the test reads it.
  std::mutex mu;
  std::vector<std::string> shown;
};

// Starts the local server with a connected account and a public address, then lets tests post
// signed webhooks to it and set up numbers and agents.
class CarrierWebhooks : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = world_.start();
    ASSERT_NE(port_, 0);
    ASSERT_TRUE(secret_set(world_.state->vault, twilio::kAuthTokenSecret, kToken).ok());
    Settings s = app_state_settings(*world_.state);
    s.public_url = kBase;
    ASSERT_TRUE(app_state_save_settings(*world_.state, s).ok());
  }

  // Signs the pairs with kToken over kBase plus the path. A given sig is sent as it stands, which
  // is how the forged request is made.
  testing::HttpAnswer post(const std::string& path, const FormParams& params, std::optional<std::string> sig = {}) {
    if (!sig) sig = twilio_signature_compute(kToken, std::string(kBase) + path, params);
    const std::string headers =
        "Content-Type: application/x-www-form-urlencoded\r\nX-Twilio-Signature: " + *sig + "\r\n";
    return http_exchange(port_, http_request("POST", path, port_, headers, form_body(params)));
  }

  numbers::NumberRecord number(std::string e164, std::optional<std::string> agent = {},
                               std::optional<std::string> fallback = {}) {
    auto g = world_.state->db->lock();
    EXPECT_TRUE(g.ok());
    // The id is "PN" and the last digit repeated 32 times: +40311111111 gives PN followed by 32
    // ones. Numbers used together in a test must end in different digits to get different ids.
    auto n = db::numbers_import_twilio(g->conn(), "PN" + std::string(32, e164.back()), e164, "");
    EXPECT_TRUE(n.ok());
    // Only the fields that were given are marked as set; the rest of the patch leaves the imported
    // record as it is.
    numbers::NumberPatch patch;
    if (agent) patch.agent_id = json::Patch<std::string>{json::Patch<std::string>::State::set, *agent};
    if (fallback) patch.fallback_number = json::Patch<std::string>{json::Patch<std::string>::State::set, *fallback};
    auto updated = db::numbers_update(g->conn(), n->id, patch);
    EXPECT_TRUE(updated.ok()) << (updated.ok() ? "" : updated.error().message);
    return updated.ok() ? updated.value() : numbers::NumberRecord{};
  }

  void agent(const std::string& id) {
    AgentInput input;
    // The ampersand is deliberate: the notification test expects it as plain text, not as an XML
    // entity.
    input.name = "Ana & Co";
    ASSERT_TRUE(db::db_agent_insert_locked(*world_.state->db, id, input).ok());
  }

  testing::LocalServerWorld world_;
  std::uint16_t port_ = 0;
};

TEST_F(CarrierWebhooks, RefusedWithoutAValidSignatureOrAccount) {
  const FormParams p = {{"To", "+40311111111"}, {"CallSid", "CA1"}};
  for (const std::string& path : {std::string(kVoicePath), std::string(kStatusPath)}) {
    // No signature header at all, unlike the forged request below, which has one made with another
    // token. Both get the same answer.
    auto unsigned_ = http_exchange(
        port_, http_request("POST", path, port_, "Content-Type: application/x-www-form-urlencoded\r\n", form_body(p)));
    EXPECT_EQ(unsigned_.status, 403) << path;
    EXPECT_EQ(unsigned_.body, "Semnătură Twilio invalidă.");
    auto forged = post(path, p, twilio_signature_compute("other-token", std::string(kBase) + path, p));
    EXPECT_EQ(forged.status, 403);
    EXPECT_EQ(forged.body, "Semnătură Twilio invalidă.");
  }
  // Neither this request nor the next carries a signature, and the answers are 415 and 422 rather
  // than 403: the content type and the form are judged before the signature.
  auto json = http_exchange(port_, http_request("POST", std::string(kVoicePath), port_,
                                                "Content-Type: application/json\r\n", "{\"To\":\"+40311111111\"}"));
  EXPECT_EQ(json.status, 415);
  // "%zz" is no percent escape, so the body can't be read as a form.
  auto broken = http_exchange(port_, http_request("POST", std::string(kVoicePath), port_,
                                                  "Content-Type: application/x-www-form-urlencoded\r\n", "To=%zz"));
  EXPECT_EQ(broken.status, 422);
  // The next request is signed as usual, but with the token gone from the vault the reason turns
  // from a bad signature into an account that isn't connected.
  ASSERT_TRUE(secret_delete(world_.state->vault, twilio::kAuthTokenSecret).ok());
  auto none = post(std::string(kVoicePath), p);
  EXPECT_EQ(none.status, 403);
  EXPECT_EQ(none.body, "Contul Twilio nu este conectat în Corvane.");
}

TEST_F(CarrierWebhooks, RefusedCallsAnswerRejectOrDialTheFallback) {
  // Opened before the first request so that the reason logged for each call can be counted at the
  // end.
  corvane::log::Capture cap;
  number("+40311111111");
  number("+40322222222", std::nullopt, "+40733333333");
  // A refused call still answers 200: the refusal is in the TwiML, which the carrier reads only
  // from a successful response.
  auto unknown = post(std::string(kVoicePath), {{"To", "+40399999999"}, {"CallSid", "CA1"}});
  EXPECT_EQ(unknown.status, 200);
  EXPECT_NE(unknown.head.find("text/xml; charset=utf-8"), std::string::npos) << unknown.head;
  EXPECT_EQ(unknown.body, kReject);
  EXPECT_EQ(post(std::string(kVoicePath), {{"CallSid", "CA2"}}).body, kReject);  // no To, no Called
  EXPECT_EQ(post(std::string(kVoicePath), {{"To", "+40311111111"}}).body, kReject);  // no agent, no fallback
  // An empty To: the number comes from Called.
  auto dial = post(std::string(kVoicePath), {{"To", ""}, {"Called", "+40322222222"}, {"CallSid", "CA3"}});
  // The fallback turns the refusal into a Dial. The empty To was passed over and not looked up as
  // a number of its own.
  EXPECT_EQ(dial.body, std::string(kDecl) + "<Response><Dial>+40733333333</Dial></Response>");
  std::size_t not_imported = 0, no_agent = 0;
  for (const auto& r : cap.records()) {
    if (r.text.find("— numărul nu e importat în Corvane") != std::string::npos) ++not_imported;
    if (r.text.find("— numărul nu are agent") != std::string::npos) ++no_agent;
  }
  // The unknown number and the request with neither To nor Called count as not imported. The two
  // calls to imported numbers without an agent make up the other pair.
  EXPECT_EQ(not_imported, 2u);
  EXPECT_EQ(no_agent, 2u);
}

TEST_F(CarrierWebhooks, AnswerOffRefusesBeforeLookingAtTheAgent) {
  // This number lacks an agent as well, so the call has two grounds for refusal and the answer
  // would be the same for both. Only the log line below tells which was used.
  number("+40322222222", std::nullopt, "+40733333333");
  Settings s = app_state_settings(*world_.state);
  s.auto_answer = false;
  ASSERT_TRUE(app_state_save_settings(*world_.state, s).ok());
  corvane::log::Capture cap;
  EXPECT_EQ(post(std::string(kVoicePath), {{"To", "+40322222222"}}).body,
            std::string(kDecl) + "<Response><Dial>+40733333333</Dial></Response>");
  bool seen = false;
  for (const auto& r : cap.records()) seen |= r.text.find("„Răspuns automat” este oprit") != std::string::npos;
  EXPECT_TRUE(seen);
}

TEST_F(CarrierWebhooks, StatusCallbackHangsUpTheLiveCallOnAFinalState) {
  // The test keeps the receiving end of the session's mailbox, so it can see what the webhook
  // sends to a live call without running a session.
  auto [tx, rx] = runtime::unbounded_channel<engine::MailboxItem>();
  auto inbox = std::make_shared<engine::SessionInbox>(tx);
  world_.state->engine.sessions->live_call_register(
      engine::LiveCallEntry{"key-1", "call-1", std::nullopt, inbox, std::make_shared<engine::LiveCallState>(),
                            CallSource::twilio});
  const std::string sid = "CA" + std::string(32, 'a');
  // Links the carrier's id to the call's own id; the status callback carries only the first, and
  // the live call above is registered under the second.
  twilio_call_ids_insert(sid, "call-1");
  // Empties the mailbox while it counts, so each use reports only the hangups that arrived since
  // the one before.
  const auto hangups = [&] {
    std::size_t n = 0;
    for (auto item = rx.try_recv(); item.has_item(); item = rx.try_recv()) {
      if (auto* m = std::get_if<engine::TransportMessage>(&*item.item)) {
        n += std::holds_alternative<engine::transport::CallerHangup>(*m);
      }
    }
    return n;
  };
  // None of these ends the call. "Completed" is among them because the state is compared with its
  // case: only the lowercase word is final.
  for (const char* status : {"ringing", "in-progress", "Completed"}) {
    auto a = post(std::string(kStatusPath), {{"CallSid", sid}, {"CallStatus", status}});
    EXPECT_EQ(a.status, 204) << status;
    EXPECT_EQ(a.body, "");
  }
  EXPECT_EQ(hangups(), 0u);
  // The link has to survive the earlier reports, or the final one couldn't find the call.
  EXPECT_TRUE(twilio_call_ids_get(sid));
  corvane::log::Capture cap;
  EXPECT_EQ(post(std::string(kStatusPath), {{"CallSid", sid}, {"CallStatus", "completed"}}).status, 204);
  EXPECT_EQ(hangups(), 1u);
  // Removed with the hangup, so a repeated final report, such as the one sent below, has nothing
  // left to act on.
  EXPECT_FALSE(twilio_call_ids_get(sid));
  EXPECT_EQ(cap.count(corvane::log::Level::info, "corvane_lib::telephony::routes"), 1u);
  // Later reports find nothing; a call no longer live loses its entry quietly.
  EXPECT_EQ(post(std::string(kStatusPath), {{"CallSid", sid}, {"CallStatus", "completed"}}).status, 204);
  // The id is known but no live call has it. The final state "busy" clears the link, without a
  // hangup and without a log line.
  twilio_call_ids_insert(sid, "call-gone");
  EXPECT_EQ(post(std::string(kStatusPath), {{"CallSid", sid}, {"CallStatus", "busy"}}).status, 204);
  EXPECT_FALSE(twilio_call_ids_get(sid));
  EXPECT_EQ(hangups(), 0u);
  // Still the single record of the real hangup: the capture has run on since then.
  EXPECT_EQ(cap.count(corvane::log::Level::info, "corvane_lib::telephony::routes"), 1u);
}

TEST_F(CarrierWebhooks, AStartThatFailsRaisesTheAlertAndSendsTheCallerOn) {
  // Shared with the application, so the test can still read the notifications after the calls.
  auto notes = std::make_shared<Notes>();
  world_.app.notifications = notes;
  engine_install(world_.app, world_.rt);
  std::vector<engine::CallAlert> alerts;
  std::mutex alerts_mu;
  // The hooks are reached through a global function and outlive this test. They are saved here and
  // put back below, because the new one refers to local variables.
  const auto saved = engine::call_end_hooks();
  engine::call_end_hooks_edit([&](engine::CallEndHooks& h) {
    h.alert_raise = [&](engine::EngineContext&, const engine::CallAlert& a) {
      // The hook may run on the thread that handles the webhook, so the list it fills is locked.
      std::lock_guard lock(alerts_mu);
      alerts.push_back(a);
    };
  });
  agent("a1");
  number("+40311111111", "a1");
  number("+40322222222", "a1", "+40733333333");
  // An update installing: no call may start.
  ASSERT_TRUE(world_.state->engine.sessions->install_gate_try_close().busy == false);

  // No fallback on this number: the caller is rejected and the alert counts as not rescued.
  auto first = post(std::string(kVoicePath), {{"To", "+40311111111"}, {"CallSid", "CA1"}});
  EXPECT_EQ(first.body, kReject);
  // The same failure with a fallback: the caller is sent on to it, and the second alert is marked
  // as rescued.
  auto second = post(std::string(kVoicePath), {{"To", "+40322222222"}, {"CallSid", "CA2"}});
  EXPECT_EQ(second.body, std::string(kDecl) + "<Response><Dial>+40733333333</Dial></Response>");
  Settings s = app_state_settings(*world_.state);
  // From here only the notification is switched off. The third call still raises its alert, which
  // is why three alerts but two notifications are expected.
  s.notify_error = false;
  ASSERT_TRUE(app_state_save_settings(*world_.state, s).ok());
  post(std::string(kVoicePath), {{"To", "+40311111111"}, {"CallSid", "CA3"}});
  // The gate opens again before the checks, and the saved hooks return before the local list they
  // would write to goes away.
  world_.state->engine.sessions->install_gate_reopen();
  engine::call_end_hooks_edit([&](engine::CallEndHooks& h) { h = saved; });

  std::lock_guard lock(alerts_mu);
  ASSERT_EQ(alerts.size(), 3u);
  EXPECT_FALSE(alerts[0].rescued);
  EXPECT_TRUE(alerts[1].rescued);
  EXPECT_EQ(alerts[0].kind, engine::CallAlert::Kind::failure);
  // The start failed because of the closed gate and not through a provider, so the alert names
  // none.
  EXPECT_EQ(alerts[0].provider, std::nullopt);
  std::lock_guard notes_lock(notes->mu);
  ASSERT_EQ(notes->shown.size(), 2u);  // none once notify_error is off
  // rfind with position 0 tests for a prefix: the agent's name and the number are fixed, and the
  // reason after the colon is left open.
  EXPECT_EQ(notes->shown[0].rfind("Apel nepreluat | Ana & Co nu a putut răspunde la +40311111111: ", 0), 0u)
      << notes->shown[0];
  // A call that never started must not leave its carrier id behind for a status callback to find.
  EXPECT_FALSE(twilio_call_ids_get("CA1"));
}

TEST_F(CarrierWebhooks, AKeyRefusedAtItsLastTestRefusesTheCallAsAMissingKeyDoes) {
  auto notes = std::make_shared<Notes>();
  world_.app.notifications = notes;
  engine_install(world_.app, world_.rt);
  AgentInput input;
  input.name = "Ana";
  // Only this stage is set explicitly, so the refused key below is the one the expected text
  // names.
  input.llm = StageConfig{StageKind::cloud, "openai", "gpt-4o-mini", std::nullopt};
  ASSERT_TRUE(db::db_agent_insert_locked(*world_.state->db, "a1", input).ok());
  number("+40311111111", "a1");
  const std::string key = "sk-refused-0123456789";
  // The key is present in the vault; what stops the call is the failed result stored next.
  ASSERT_TRUE(secret_set(world_.state->vault, "provider:openai", key).ok());
  // The mark is derived from the key itself and ties the result to it. A result recorded with
  // another key's mark would not describe the one in the vault.
  const ProviderKeyTest refused{false, 1, 10, i18n::Phrase{"providers.error_key", {"OpenAI", 401}},
                          provider_key_mark("openai", key)};
  ASSERT_TRUE(db::db_provider_key_test_put(*world_.state->db, "openai", refused).ok());

  EXPECT_EQ(post(std::string(kVoicePath), {{"To", "+40311111111"}, {"CallSid", "CA1"}}).body, kReject);
  EXPECT_FALSE(twilio_call_ids_get("CA1"));
  {
    std::lock_guard lock(notes->mu);
    ASSERT_EQ(notes->shown.size(), 1u);
    // The end of the text is the stored phrase filled with its arguments, the label OpenAI and the
    // code 401, so the reason comes from the saved test and not from a new request.
    EXPECT_EQ(notes->shown[0], "Apel nepreluat | Ana nu a putut răspunde la +40311111111: OpenAI: ultimul test al cheii a eșuat (401)");
  }
}

// An agent whose thinking stage is on a key refused at its last test, with
// a backup on another provider: the stage check the page reads and the
// carrier's webhook agree that it takes calls, on the backup; once the
// backup's key is refused as well, both refuse. The providers' lists the
// check fetches come from a fake; no call's build sends a request.
TEST_F(CarrierWebhooks, TheStageCheckAndTheWebhookAgreeOnAnAgentOnItsBackup) {
  using njson = nlohmann::json;
  // Answers GET /models with one model, the one the backup stage is set to.
  testing::FakeProvider fake(testing::FakeProviderOptions{njson::array(
      {njson{{"method", "GET"}, {"path", "/models"}, {"json", {{"data", {{{"id", "llama-3.3-70b"}}}}}}}})});
  // All three providers the agent names are pointed at the fake, so the lists are fetched locally.
  world_.state->providers = std::make_shared<ProviderHub>(
      HttpClient(HttpClientOptions{}), BaseOverrides{{"groq", fake.base()}, {"openai", fake.base()},
                                                     {"deepgram", fake.base()}});
  engine_install(world_.app, world_.rt);
  // The messages compared below are in English, unlike the notification texts of the tests above.
  ui_language_set(UiLanguage::En);
  AgentInput input;
  input.name = "Ana";
  input.language = AgentLanguage::en_US;
  input.stt = StageConfig{StageKind::cloud, "deepgram", "nova-3", std::nullopt};
  input.llm = StageConfig{StageKind::cloud, "openai", "gpt-4o-mini", std::nullopt};
  input.tts = StageConfig{StageKind::cloud, "deepgram", "aura-2-thalia-en", std::nullopt};
  // The backup belongs to the thinking stage alone; speech recognition and voice have none, which
  // is why their entries show no backup.
  input.fallbacks.llm = StageConfig{StageKind::cloud, "groq", "llama-3.3-70b", std::nullopt};
  ASSERT_TRUE(db::db_agent_insert_locked(*world_.state->db, "a1", input).ok());
  number("+40311111111", "a1");
  // Stores a key together with a failed test that bears that key's mark, the state a provider is
  // in after its key was refused.
  auto refuse = [&](const std::string& provider, const char* label, const std::string& key) {
    ASSERT_TRUE(secret_set(world_.state->vault, "provider:" + provider, key).ok());
    const ProviderKeyTest refused{false, 1, 10, i18n::Phrase{"providers.error_key", {label, 401}},
                                  provider_key_mark(provider, key)};
    ASSERT_TRUE(db::db_provider_key_test_put(*world_.state->db, provider, refused).ok());
  };
  refuse("openai", "OpenAI", "sk-refused-0123456789");
  // These two keys have no test result stored by this test, so nothing counts against them yet.
  ASSERT_TRUE(secret_set(world_.state->vault, "provider:groq", "gsk-good-0123456789").ok());
  ASSERT_TRUE(secret_set(world_.state->vault, "provider:deepgram", "dg-good-0123456789").ok());
  // The page asks as the editor and the dashboard do: the agent's stages,
  // its language and its backups.
  const njson agent = njson::parse(json::to_text(input));
  auto checks = [&] {
    return testing::command_answer(world_.app, "agent_stage_status",
                                   {{"engine", {{"stt", agent["stt"]}, {"llm", agent["llm"]}, {"tts", agent["tts"]}}},
                                    {"language", agent["language"]},
                                    {"fallbacks", agent["fallbacks"]},
                                    {"fallback_local", agent["fallback_local"]}});
  };

  // The entries come in the order recognition, thinking, voice, so index 1 is the stage with the
  // refused key.
  njson on_backup = checks();
  ASSERT_EQ(on_backup.size(), 3u) << on_backup.dump();
  for (const njson& c : on_backup) EXPECT_EQ(c["usable"], true) << c.dump();
  EXPECT_EQ(on_backup[1]["backup"], "Takes calls on its backup (Groq): OpenAI's key was refused");
  // Running on the backup is reported as a note and not as a problem, yet a way to mend the key is
  // still offered through the last fix.
  EXPECT_EQ(on_backup[1]["problem"], nullptr);
  EXPECT_EQ(on_backup[1]["fixes"].back()["kind"], "open_providers") << on_backup[1].dump();
  EXPECT_EQ(on_backup[0]["backup"], nullptr);
  // Without its backup the same agent can't take calls.
  njson alone = testing::command_answer(
      world_.app, "agent_stage_status",
      {{"engine", {{"stt", agent["stt"]}, {"llm", agent["llm"]}, {"tts", agent["tts"]}}}, {"language", "en-US"}});
  // The same stages without the fallbacks: the refused key now makes the stage unusable, which
  // shows that the backup alone kept it going.
  EXPECT_EQ(alone[1]["usable"], false) << alone.dump();
  EXPECT_EQ(alone[1]["problem"], "OpenAI: the last key test failed (401)");

  // The carrier: answered, the call handed to its stream; hung up at once.
  const std::string sid = "CA" + std::string(32, 'b');
  auto answered = post(std::string(kVoicePath), {{"To", "+40311111111"}, {"CallSid", sid}});
  // Searched as a beginning only, without the closing quote, because the stream address goes on
  // with a key of its own for each call.
  EXPECT_NE(answered.body.find("<Connect><Stream url=\"wss://pub.example/twilio/stream"), std::string::npos)
      << answered.body;
  // An answered call leaves the link from the carrier's id, unlike a refused one, so the completed
  // status below can reach it.
  auto call_id = twilio_call_ids_get(sid);
  ASSERT_TRUE(call_id);
  EXPECT_EQ(post(std::string(kStatusPath), {{"CallSid", sid}, {"CallStatus", "completed"}}).status, 204);
  // Lets the session end, for at most ten seconds, before the backup's key is refused, so that the
  // answered call doesn't run into the second half of the test.
  engine::engine_sessions_stop(engine_context(*world_.state), std::chrono::seconds(10));

  // The key itself is unchanged; only the failed result is new, and it alone turns the backup off.
  refuse("groq", "Groq", "gsk-good-0123456789");
  njson none = checks();
  ASSERT_EQ(none.size(), 3u) << none.dump();
  EXPECT_EQ(none[1]["usable"], false) << none.dump();
  // The problem named is that of the main provider, not of the backup, and the note about the
  // backup is gone.
  EXPECT_EQ(none[1]["problem"], "OpenAI: the last key test failed (401)");
  EXPECT_EQ(none[1]["backup"], nullptr);
  // The webhook reaches the same verdict as the check: no usable thinking stage, no fallback
  // number, so the call is rejected and its id isn't kept.
  EXPECT_EQ(post(std::string(kVoicePath), {{"To", "+40311111111"}, {"CallSid", "CA2"}}).body, kReject);
  EXPECT_FALSE(twilio_call_ids_get("CA2"));
}

TEST(CarrierTwiml, ByteExactAnswers) {
  // The stream address follows the scheme of the public one, https to wss and http to ws, and a
  // port stays in place.
  EXPECT_EQ(twilio_stream_url("https://pub.example"), "wss://pub.example/twilio/stream");
  EXPECT_EQ(twilio_stream_url("http://127.0.0.1:8787"), "ws://127.0.0.1:8787/twilio/stream");
  // Attribute values are escaped: the & of the query becomes &amp;, and the control character in
  // call_id vanishes while its quotes become entities. Twilio goes on to the next verb when the
  // stream ends, so the Hangup after Connect closes the call.
  EXPECT_EQ(twiml_connect_stream("wss://a.example/twilio/stream?x=1&y=2",
                                 {{"token", "t<1>"}, {"call_id", "c\x07\"'"}}),
            std::string(kDecl) +
                "<Response><Connect><Stream url=\"wss://a.example/twilio/stream?x=1&amp;y=2\">"
                "<Parameter name=\"token\" value=\"t&lt;1&gt;\"/><Parameter name=\"call_id\" value=\"c&quot;&apos;\"/>"
                "</Stream></Connect><Hangup/></Response>");
  // The dialled text goes through the same escaping, here as element content, so a stray character
  // can't break the XML.
  EXPECT_EQ(twiml_dial("a&b\x07"), std::string(kDecl) + "<Response><Dial>a&amp;b</Dial></Response>");
}

}  // namespace
}  // namespace corvane::telephony
