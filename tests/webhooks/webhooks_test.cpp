// Call webhooks: the authorization entry, the post-call payload, the
// pre-call context and the post-call delivery stored with the call, against
// a loopback recorder and a real database file.
#include <gtest/gtest.h>

#include <thread>

#include "common/fake_provider.hpp"
#include "common/wait_until.hpp"
#include "db/calls.hpp"
#include "engine/webhooks/webhooks.hpp"
#include "i18n/language.hpp"
#include "base/log.hpp"
#include "platform/secret_store_memory.hpp"
#include "runtime/runtime.hpp"
#include "store_calls/fixture.hpp"

namespace corvane::engine {
namespace {

using namespace std::chrono_literals;
using njson = nlohmann::json;
using testing::FakeProvider;

// Every call makes its own store, so tests do not see each other's secrets.
SecretVault memory_vault() { return secret_vault_with_store(std::make_shared<MemorySecretStore>()); }

// The times are 60000 ms apart, in step with duration_ms. The target number, the forwarding number
// and the error are left unset on purpose, so they appear as null in the payload.
CallRecord sample_call() {
  CallRecord c;
  c.id = "C1";
  c.agent_id = "ag1";
  c.agent_name = "Ana";
  c.source = CallSource::sip;
  c.from_number = "+40722000111";
  c.status = CallStatus::resolved;
  c.started_at = 1767225600000;
  c.ended_at = 1767225660000;
  c.duration_ms = 60000;
  c.cost_usd = 0.25;
  c.summary = "Programare făcută.";
  c.outcome = CallOutcome::achieved;
  c.extracted = {ExtractedField{"nume", "Nume", "Ion"}};
  c.recording_path = "recordings/C1.wav";
  return c;
}

// The entry is trimmed, then split at the colon only if the part before it can be a header name.
// Otherwise the whole text becomes the value of Authorization.
TEST(WebhookAuth, OnlyTheAgentsOwnEntry) {
  SecretVault vault = memory_vault();
  struct Case {
    std::string stored;
    std::optional<HttpHeader> header;
  };
  // "My Key" has a space and ": v" has no name, so neither splits. Bearer and basic are schemes,
  // not header names, and stay whole in any letter case even with a colon after them. An empty
  // value after a valid name is kept.
  const Case cases[] = {
      {"   \t ", std::nullopt},
      {"X-Api-Key:  abc ", HttpHeader{"X-Api-Key", "abc"}},
      {" X-Empty: ", HttpHeader{"X-Empty", ""}},
      {"Bearer tok", HttpHeader{"Authorization", "Bearer tok"}},
      {"bEaReR: tok", HttpHeader{"Authorization", "bEaReR: tok"}},
      {"basic:dXNlcg==", HttpHeader{"Authorization", "basic:dXNlcg=="}},
      {"My Key: v", HttpHeader{"Authorization", "My Key: v"}},
      {": v", HttpHeader{"Authorization", ": v"}},
      {"token-only", HttpHeader{"Authorization", "token-only"}},
  };
  AgentWebhooks hooks;
  for (const Case& c : cases) {
    // secrets_merge is used because secret_set would trim the values and refuse the blank one.
    // Merge skips blanks and the vault is shared by the loop, so the blank case has to come first,
    // while no earlier entry exists.
    ASSERT_TRUE(secrets_merge(vault, {{agent_webhook_auth_key("ag1"), c.stored}}).ok());
    auto h = webhook_request_prepare(vault, std::string("ag1"), hooks);
    // Once both sides agree on having a header, c.header can be read safely inside the branch
    // below.
    ASSERT_EQ(h.has_value(), c.header.has_value()) << c.stored;
    if (h) {
      EXPECT_EQ(h->name, c.header->name) << c.stored;
      EXPECT_EQ(h->value, c.header->value) << c.stored;
    }
  }
  // auth_header_ref is never looked up, with or without an agent id.
  ASSERT_TRUE(secret_set(vault, "provider:openai", "sk-secret").ok());
  // The reference points at a real secret, so a lookup would return a header and fail the two
  // checks below. This keeps a provider key from being sent to a webhook address.
  hooks.auth_header_ref = "provider:openai";
  EXPECT_FALSE(webhook_request_prepare(vault, std::nullopt, hooks));
  // The agent "other" has no entry of its own, and the one stored for "ag1" is not borrowed.
  EXPECT_FALSE(webhook_request_prepare(vault, std::string("other"), hooks));
}

// The dumps are compared as text, which fixes the member order, the compact form and the unescaped
// Romanian letters.
TEST(WebhookPayload, MembersInByteOrderAndGatedByFlags) {
  CallRecord c = sample_call();
  std::vector<CallTurn> turns = {CallTurn{"C1", 0, TurnRole::agent, "Bună!", 0, {}},
                                 CallTurn{"C1", 1, TurnRole::caller, "Salut", 1500, {}}};
  // With all flags on, members without a value still appear, as null: outcome_reason,
  // forwarded_from, error and to.
  EXPECT_EQ(json::dump(post_call_payload_build(c, turns, WebhookFields{true, true, true, true, true, true}, false)),
            R"({"agent_id":"ag1","agent_name":"Ana","call_id":"C1","cost_usd":0.25,"direction":"inbound",)"
            R"("duration_ms":60000,"ended_at":1767225660000,"error":null,"event":"call.ended",)"
            R"("extracted":[{"key":"nume","label":"Nume","value":"Ion"}],"forwarded_from":null,)"
            R"("from":"+40722000111","outcome":"achieved","outcome_reason":null,)"
            R"("recording_path":"recordings/C1.wav","source":"sip","started_at":1767225600000,"status":"resolved",)"
            R"("summary":"Programare făcută.","test":false,"to":null,)"
            R"("transcript":[{"at_ms":0,"role":"agent","text":"Bună!"},{"at_ms":1500,"role":"caller","text":"Salut"}]})");
  // JSON has no NaN, so such a cost has to become null. The two resets do the same for the
  // optional fields.
  c.cost_usd = std::numeric_limits<double>::quiet_NaN();
  c.ended_at.reset();
  c.agent_id.reset();
  // Only the last flag is on, and cost_usd stays as null because it was asked for. Members whose
  // flag is off are left out, so a receiver can tell not sent from unknown; outcome_reason goes
  // with them.
  EXPECT_EQ(json::dump(post_call_payload_build(c, turns, WebhookFields{false, false, false, false, false, true}, true)),
            R"({"agent_id":null,"agent_name":"Ana","call_id":"C1","cost_usd":null,"direction":"inbound",)"
            R"("ended_at":null,"error":null,"event":"call.ended","forwarded_from":null,"from":"+40722000111",)"
            R"("outcome":"achieved","source":"sip","started_at":1767225600000,"status":"resolved","test":true,"to":null})");
  // No turns give an empty array rather than null.
  EXPECT_EQ(json::dump(webhook_transcript_json({})), "[]");
}

// The number is percent-encoded, with a space as %20 and not as a plus. Without a number the
// placeholder becomes empty text, so {numar} does not reach the server.
TEST(WebhookNumber, EveryPlaceholderGetsTheEncodedNumber) {
  EXPECT_EQ(webhook_number_fill("http://h/c?n={numar}&m={numar}", std::string("+40 7")),
            "http://h/c?n=%2B40%207&m=%2B40%207");
  EXPECT_EQ(webhook_number_fill("http://h/c?n={numar}", std::nullopt), "http://h/c?n=");
  EXPECT_EQ(webhook_number_fill("http://h/c", std::string("+4")), "http://h/c");
}

class PreCall : public ::testing::Test {
 protected:
  // The hooks are built anew with only the pre-call address. The default number starts with a
  // plus, so the encoding is exercised; passing std::nullopt stands for a call with a hidden
  // number.
  std::optional<std::string> fetch(const std::string& url, std::optional<std::string> from = "+40722000111") {
    AgentWebhooks hooks;
    hooks.pre_call_url = url;
    return rt.block_on(pre_call_context_fetch(rt, client, vault, hooks, std::string("ag1"), from));
  }
  runtime::Runtime rt;
  HttpClient client;
  SecretVault vault = memory_vault();
};

TEST_F(PreCall, ContextFromTheAnswer) {
  // The text has 5000 characters, and character 4000 is ă, which takes two bytes. Cutting at 4000
  // bytes would split it and leave invalid UTF-8; the expected result has 4000 characters in 4001
  // bytes.
  const std::string long_text = std::string(3999, 'a') + "ăb" + std::string(999, 'c');
  FakeProvider peer({.routes = {njson{{"path", "/ctx"}, {"text", "  Client VIP \n"}},
                                njson{{"path", "/blank"}, {"text", " \n\t "}},
                                njson{{"path", "/long"}, {"text", long_text}},
                                njson{{"path", "/missing"}, {"status", 404}, {"text", "no"}}},
                     .program = "recorder.py"});
  ASSERT_TRUE(secret_set(vault, agent_webhook_auth_key("ag1"), "X-Token: t1").ok());
  EXPECT_EQ(fetch(peer.base() + "/ctx?n={numar}&again={numar}"), "Client VIP");
  // A blank answer counts as no context, so the caller does not have to test for an empty string.
  EXPECT_EQ(fetch(peer.base() + "/blank"), std::nullopt);
  EXPECT_EQ(fetch(peer.base() + "/long"), std::string(3999, 'a') + "ă");
  log::Capture capture;
  // An error status yields no context even though the answer has a body. The text of an error page
  // must not pass for facts about the caller.
  EXPECT_EQ(fetch(peer.base() + "/missing?n={numar}", std::nullopt), std::nullopt);
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0]["method"], "GET");
  EXPECT_EQ(reqs[0]["raw_path"], "/ctx?n=%2B40722000111&again=%2B40722000111");
  EXPECT_EQ(reqs[0]["headers"]["x-token"], "t1");
  // The query keeps its name with an empty value when the number is unknown.
  EXPECT_EQ(reqs[3]["raw_path"], "/missing?n=");
  bool warned = false;
  std::string seen;
  for (const auto& r : capture.records()) {
    // The record is compared whole, so the warning carries the status but not the address or the
    // number.
    warned |= r.text == "webhook înainte de apel: HTTP 404" && r.level == log::Level::warn;
    // The captured records are gathered only to be printed if the expected one is missing.
    seen += r.target + ": " + r.text + "\n";
  }
  EXPECT_TRUE(warned) << seen;
}

// No peer is started: with no address set, the fetch ends without a request and without an error.
TEST_F(PreCall, NoAddressNoRequest) {
  AgentWebhooks hooks;
  EXPECT_EQ(rt.block_on(pre_call_context_fetch(rt, client, vault, hooks, std::string("ag1"), std::nullopt)),
            std::nullopt);
}

class PostCall : public db::testing::StoreTest {
 protected:
  void SetUp() override {
    // The base class goes first, since add_agent, add_call and add_turn belong to it and need its
    // store.
    StoreTest::SetUp();
    add_agent("ag1", "Ana");
    add_call({.id = "C1", .started_at = 1000, .source = "sip", .agent_id = "ag1", .summary = "S"});
    // The turns are stored out of time order, at 2000, 1000 and 2000 ms. Delivery must sort them
    // by time and keep the stored order for the two that are equal.
    add_turn("C1", 0, "second", "agent", "{}", 2000);
    add_turn("C1", 1, "first", "caller", "{}", 1000);
    add_turn("C1", 2, "also second", "tool", "{}", 2000);
    add_call({.id = "C2", .started_at = 1000, .source = "sip", .agent_id = "ag1"});
    release();
  }
  std::string stored(const std::string& id = "C1") {
    auto g = lock().lock();
    std::string out = "<none>";
    auto st = g->conn().prepare("SELECT webhook_status FROM calls WHERE id = '" + id + "'");
    if (st && st->step().value()) out = st->row().opt_text(0).value().value_or("NULL");
    return out;
  }
  // Returns void because the ASSERT_ macros need it; a failed assertion leaves this helper, not
  // the test.
  void deliver(const HttpClient& client, runtime::Runtime& rt, const std::string& url, bool no_personal = false,
               CallRecord call = {}) {
    // An empty id means that no call was passed, and C1 is then read from the database. A test
    // that needs a changed call passes its own.
    if (call.id.empty()) {
      auto got = db::db_call_get(lock(), "C1");
      ASSERT_TRUE(got);
      call = got.value();
    }
    AgentWebhooks hooks;
    hooks.post_call_url = url;
    rt.block_on(post_call_webhook_deliver(rt, client, vault, lock(), call, hooks, no_personal, false));
  }
  SecretVault vault = memory_vault();
};

// A delivery reports through the webhook_status of the call, so the test sends to four addresses
// and reads the row after each one.
TEST_F(PostCall, OutcomeStoredWithTheCall) {
  FakeProvider peer({.routes = {njson{{"path", "/ok"}, {"status", 204}},
                                njson{{"path", "/empty500"}, {"status", 500}},
                                njson{{"path", "/boom"}, {"status", 502}, {"text", "  " + std::string(300, 'b') + " "}},
                                njson{{"path", "/moved"}, {"status", 302}, {"headers", {{"Location", "/ok"}}}}},
                     .program = "recorder.py"});
  runtime::Runtime rt;
  HttpClient client;
  struct Case {
    std::string path;
    std::string prefix;  // of the stored record after "at"
  };
  // The prefix stops before the latency, which differs from run to run; what follows it is checked
  // by the end of the text.
  for (const Case& c : {Case{"/ok", R"("ok":true,"status_code":204,"latency_ms":)"},
                        Case{"/empty500", R"("ok":false,"status_code":500,"latency_ms":)"},
                        Case{"/boom", R"("ok":false,"status_code":502,"latency_ms":)"},
                        Case{"/moved", R"("ok":false,"status_code":302,"latency_ms":)"}}) {
    // All four deliveries write to C1, so the row must be read before the next one replaces it.
    deliver(client, rt, peer.base() + c.path);
    const std::string text = stored();
    EXPECT_NE(text.find(c.prefix), std::string::npos) << text;
    if (c.path == "/ok") EXPECT_TRUE(text.ends_with(R"("error":null})")) << text;
    // The error is made of the status and the body. With an empty body the colon and the space
    // remain.
    if (c.path == "/empty500") EXPECT_TRUE(text.ends_with(R"("error":"HTTP 500: "})")) << text;
    // The body is trimmed first and then cut from 300 to 200 characters, so the padding does not
    // use up the limit.
    if (c.path == "/boom") EXPECT_TRUE(text.ends_with("\"error\":\"HTTP 502: " + std::string(200, 'b') + "\"}")) << text;
    // A redirect is a failure here and not a step on the way: the stored status is 302, although
    // /ok would have accepted the request.
    if (c.path == "/moved") EXPECT_TRUE(text.ends_with(R"("error":"HTTP 302: "})")) << text;
  }
  // Had /moved been followed, a fifth request would appear.
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 4u) << "the redirect was not followed";
  const njson body = njson::parse(reqs[0]["body"].get<std::string>());
  EXPECT_EQ(reqs[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(body["event"], "call.ended");
  EXPECT_EQ(body["test"], false);
  // Sorted by time, "first" leads; the two turns at 2000 ms follow in the order of their numbers.
  EXPECT_EQ(body["transcript"].dump(),
            R"([{"at_ms":1000,"role":"caller","text":"first"},{"at_ms":2000,"role":"agent","text":"second"},)"
            R"({"at_ms":2000,"role":"tool","text":"also second"}])");
}

// The first half sends a call without personal data, the second one has no address to send to.
TEST_F(PostCall, PrivacyTestFlagAndNoAddress) {
  FakeProvider peer({.program = "recorder.py"});
  runtime::Runtime rt;
  HttpClient client;
  auto got = db::db_call_get(lock(), "C1");
  ASSERT_TRUE(got);
  CallRecord test_call = got.value();
  // Only the source differs from the stored call, so it is the source that turns the payload's
  // test member to true.
  test_call.source = CallSource::test_voice;
  deliver(client, rt, peer.base() + "/hook", true, test_call);
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const njson body = njson::parse(reqs[0]["body"].get<std::string>());
  // C1 has three turns in the database, so the empty array comes from the privacy flag and not
  // from missing data.
  EXPECT_EQ(body["transcript"].dump(), "[]");
  EXPECT_EQ(body["test"], true);

  auto other = db::db_call_get(lock(), "C2");
  ASSERT_TRUE(other);
  AgentWebhooks none;
  rt.block_on(post_call_webhook_deliver(rt, client, vault, lock(), other.value(), none, false, false));
  // Without an address the column stays unset, which differs from a recorded failure.
  EXPECT_EQ(stored("C2"), "NULL");
  EXPECT_EQ(peer.requests().size(), 1u);
}

// The clock is moved by hand, so the 10 s limit is tested to the millisecond without waiting for
// it. Each language gets its own runtime, clock and client.
TEST_F(PostCall, HangingServerStoresTheTimeLimitText) {
  // The stall of 600000 ms lies far beyond the limit, so the server cannot answer first.
  FakeProvider peer({.routes = {njson{{"path", "/hang"}, {"stall_ms", 600000}}}, .program = "recorder.py"});
  for (auto [lang, text] : {std::pair{UiLanguage::Ro, "Serverul nu a răspuns în 10 s."},
                            std::pair{UiLanguage::En, "The server didn't respond within 10 s."}}) {
    ui_language_set(lang);
    // The client keeps the address of this clock. Declared before it, the clock is destroyed after
    // it.
    runtime::ManualClock clock;
    runtime::Runtime rt;
    HttpClient client(HttpClientOptions{.clock = &clock});
    auto got = db::db_call_get(lock(), "C1");
    ASSERT_TRUE(got);
    AgentWebhooks hooks;
    hooks.post_call_url = peer.base() + "/hang";
    // The peer serves both rounds, so the second one must wait for a request beyond those already
    // counted.
    const std::size_t before = peer.requests().size();
    // spawn returns at once, unlike block_on, and leaves this thread free to move the clock. The
    // hooks and the call stay in scope until task.wait().
    auto task = rt.spawn(post_call_webhook_deliver(rt, client, vault, lock(), got.value(), hooks, false, false));
    ASSERT_TRUE(peer.wait_for([&](const njson&) { return peer.requests().size() > before; }));
    // A timer must be pending before the clock moves; otherwise the jump could pass before the
    // delivery waits on it.
    ASSERT_TRUE(clock.wait_pending(1));
    clock.advance(9999ms);
    // At 9999 ms the delivery is still open; one more millisecond reaches the limit.
    EXPECT_FALSE(task.is_finished());
    clock.advance(1ms);
    // The limit is a deadline: a timer armed after the clock moved fires at
    // once. Nudge the clock until the delivery is stored.
    testing::wait_until([&] {
      if (clock.pending() > 0) clock.advance(1ms);
      return task.is_finished();
    }, 20s, 10ms);
    task.wait();
    const std::string text_stored = stored();
    // Only the leading digits of the time are compared, because the nudges above add a varying
    // number of milliseconds.
    EXPECT_TRUE(text_stored.starts_with(R"({"at":17672256)")) << text_stored;
    // The latency is matched by its first digits for the same reason: 10000 and 10042 both fit.
    // The null status says that no answer came.
    EXPECT_NE(text_stored.find(R"("ok":false,"status_code":null,"latency_ms":100)"), std::string::npos) << text_stored;
    // The stored error is a sentence in the language set when the delivery ran, so it is not
    // translated again when read.
    EXPECT_TRUE(text_stored.ends_with(std::string(R"("error":")") + text + "\"}")) << text_stored;
  }
  ui_language_set(UiLanguage::Ro);
}

}  // namespace
}  // namespace corvane::engine
