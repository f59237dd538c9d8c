// The webhook test: the sample request of each kind and the result that
// explains the answer, against the loopback recorder.
#include <gtest/gtest.h>

#include "common/fake_provider.hpp"
#include "common/reserved_port.hpp"
#include "engine/webhooks/webhook_test.hpp"
#include "i18n/language.hpp"
#include "platform/secret_store_memory.hpp"
#include "runtime/runtime.hpp"

namespace corvane::engine {
namespace {

using njson = nlohmann::json;
using testing::FakeProvider;

// The agent starts without webhook addresses; a test fills in what it needs and calls send, which
// reads the agent as it stands at that moment. gtest builds a new fixture for each test, so no
// secret or address carries over.
class WebhookTest : public ::testing::Test {
 protected:
  // block_on drives the task to its end, so the result is complete on return and the requests can
  // be counted right after.
  WebhookTestResult send(WebhookKind kind) { return rt.block_on(webhook_test_send(client, vault, agent, kind)); }
  void SetUp() override {
    agent.id = "ag1";
    agent.input.name = "Ana";
  }
  // Members are destroyed in reverse order, so the runtime, declared first, outlives the client
  // and the vault.
  runtime::Runtime rt;
  HttpClient client;
  SecretVault vault = secret_vault_with_store(std::make_shared<MemorySecretStore>());
  AgentRecord agent;
};

// Without an address there is nothing to send. The whole result is compared, so no status may
// appear, and the text names the webhook concerned in the interface language.
TEST_F(WebhookTest, MissingAddressAnswersAtOnce) {
  EXPECT_EQ(send(WebhookKind::pre_call),
            (WebhookTestResult{false, std::nullopt, 0, "Nu ai setat adresa webhook-ului „înainte de apel”."}));
  ui_language_set(UiLanguage::En);
  EXPECT_EQ(send(WebhookKind::post_call),
            (WebhookTestResult{false, std::nullopt, 0, "You haven't set the “at the end” webhook URL."}));
  ui_language_set(UiLanguage::Ro);
}

TEST_F(WebhookTest, AnswersAndTheSamplePayload) {
  // The routes give the three shapes of answer that the detail text depends on: a padded error
  // body, no body, and one too long to show.
  FakeProvider peer({.routes = {njson{{"path", "/boom"}, {"status", 500}, {"text", " boom \n"}},
                                njson{{"path", "/none"}, {"status", 204}},
                                njson{{"path", "/long"}, {"text", std::string(800, 'x')}}},
                     .program = "recorder.py"});
  ASSERT_TRUE(secret_set(vault, agent_webhook_auth_key("ag1"), "Bearer t0k").ok());
  agent.input.webhooks.post_call_url = peer.base() + "/boom";
  // With all six flags off, the first request shows which members are sent regardless.
  agent.input.webhooks.fields = WebhookFields{false, false, false, false, false, false};
  WebhookTestResult boom = send(WebhookKind::post_call);
  EXPECT_FALSE(boom.ok);
  EXPECT_EQ(boom.status_code, 500);
  // The detail is the body of the answer with the surrounding whitespace removed, even when the
  // status is an error.
  EXPECT_EQ(boom.detail, "boom");

  agent.input.webhooks.pre_call_url = peer.base() + "/none?n={numar}";
  WebhookTestResult none = send(WebhookKind::pre_call);
  EXPECT_TRUE(none.ok);
  // A 204 has no body to quote, so a sentence with the status stands in for it.
  EXPECT_EQ(none.detail, "Răspuns HTTP 204 fără conținut.");

  agent.input.webhooks.pre_call_url = peer.base() + "/long";
  // The 800 characters of the answer are cut to 500.
  EXPECT_EQ(send(WebhookKind::pre_call).detail, std::string(500, 'x'));

  agent.input.webhooks.post_call_url = peer.base() + "/none";
  agent.input.webhooks.fields = WebhookFields{true, false, false, true, true, true};
  EXPECT_TRUE(send(WebhookKind::post_call).ok);

  auto reqs = peer.requests();
  // The order is /boom, /none, /long and /none again, so index 3 is the second post-call request.
  // The count is asserted first because the indexes below rely on it.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0]["method"], "POST");
  EXPECT_EQ(reqs[0]["headers"]["authorization"], "Bearer t0k");
  const std::string bare = reqs[0]["body"];
  const njson body = njson::parse(bare);
  std::vector<std::string> keys;
  for (auto& [k, v] : body.items()) keys.push_back(k);
  // njson keeps object members sorted, so this list proves which members are present, not the
  // order they were sent in. The members behind the flags are missing from it.
  EXPECT_EQ(keys, (std::vector<std::string>{"agent_id", "agent_name", "call_id", "direction", "ended_at", "error",
                                            "event", "forwarded_from", "from", "outcome", "source", "started_at",
                                            "status", "test", "to"}));
  // The raw body is searched so that the compact form is checked as well.
  EXPECT_NE(bare.find(R"("call_id":"TEST0000")"), std::string::npos);
  EXPECT_EQ(body["test"], true);
  EXPECT_EQ(body["from"], "+40700000000");
  EXPECT_EQ(body["source"], "test_chat");
  // Only the distance between the two times is fixed, which keeps the test independent of the day
  // it runs.
  EXPECT_EQ(body["ended_at"].get<std::int64_t>() - body["started_at"].get<std::int64_t>(), 60000);

  EXPECT_EQ(reqs[1]["method"], "GET");
  // The plus sign must be sent as %2B, because a bare + in a query is often read as a space.
  EXPECT_EQ(reqs[1]["raw_path"], "/none?n=%2B40700000000");
  const njson full = njson::parse(reqs[3]["body"].get<std::string>());
  // The sample call has neither a cost nor a recording, so those members are null although their
  // flags are on.
  EXPECT_TRUE(full["cost_usd"].is_null());
  EXPECT_EQ(full["duration_ms"], 60000);
  EXPECT_TRUE(full["recording_path"].is_null());
  EXPECT_EQ(full["transcript"].dump(),
            R"([{"at_ms":0,"role":"agent","text":"Bună ziua! Acesta este un apel de test."}])");
}

TEST_F(WebhookTest, NoConnection) {
  // The reserved port must stay in scope until send returns, so that the address keeps refusing.
  testing::ReservedPort refusing;
  agent.input.webhooks.post_call_url = refusing.base() + "/x";
  WebhookTestResult r = send(WebhookKind::post_call);
  EXPECT_FALSE(r.ok);
  // No status separates a failed connection from an answer with an error status, and the detail
  // then says what to check.
  EXPECT_EQ(r.status_code, std::nullopt);
  EXPECT_EQ(r.detail, "Nu mă pot conecta la adresă. Verifică URL-ul și dacă serverul este pornit.");
}

}  // namespace
}  // namespace corvane::engine
