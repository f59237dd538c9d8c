/*
 * Builds and sends one sample webhook request for an agent, then turns the outcome into a result
 * to show. It shares the address filling, payload building and header lookup with real calls, so
 * the test exercises the same request code. The kind picks a GET with the sample number or a POST
 * of the sample call and its single turn. The header is added last, whichever branch built the
 * request.
 */
#include "engine/webhooks/webhook_test.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "engine/tools/http_tool.hpp"
#include "engine/webhooks/webhooks.hpp"
#include "i18n/text.hpp"
#include "util/datetime.hpp"
#include "util/text.hpp"

namespace corvane::engine {

CORVANE_TEXT(kWebhookTestSummary, "engine/webhooks.test_summary", "Apel de test trimis din Corvane.",
             "Test call sent from Corvane.", "Chiamata di prova inviata da Corvane.",
             "Llamada de prueba enviada desde Corvane.");
CORVANE_TEXT(kWebhookTestNameLabel, "engine/webhooks.test_name_label", "Nume", "Name", "Nome", "Nombre");
CORVANE_TEXT(kWebhookTestTurn, "engine/webhooks.test_turn", "Bună ziua! Acesta este un apel de test.",
             "Hello! This is a test call.", "Buongiorno! Questa è una chiamata di prova.",
             "¡Hola! Esta es una llamada de prueba.");

namespace {

// Shared by the sample record and its turn, so the turn's `call_id` matches the call it belongs
// to.
constexpr std::string_view kTestCallId = "TEST0000";

std::uint32_t elapsed_ms(runtime::Clock& clock, runtime::TimePoint start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
  // Clamped before narrowing: a start later than now gives 0, and a span beyond 4294967295 ms
  // stays at that maximum instead of wrapping.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, UINT32_MAX));
}

}  // namespace

CallRecord webhook_test_call_record(const std::string& agent_id, const std::string& agent_name, std::int64_t now) {
  CallRecord c;
  c.id = std::string(kTestCallId);
  c.agent_id = agent_id;
  c.agent_name = agent_name;
  c.from_number = std::string(kWebhookTestNumber);
  c.direction = CallDirection::inbound;
  c.source = CallSource::test_chat;
  c.status = CallStatus::resolved;
  c.outcome = CallOutcome::achieved;
  // Start, end and duration must agree: with `now` at 1700000060000 the call starts at
  // 1700000000000 and lasts 60000 ms.
  c.started_at = now - 60000;
  c.ended_at = now;
  c.duration_ms = 60000;
  c.summary = i18n::tr(kWebhookTestSummary);
  // The key is the same in every language; only the label is translated.
  c.extracted = {ExtractedField{"nume", i18n::tr(kWebhookTestNameLabel), "Test"}};
  return c;
}

std::vector<CallTurn> webhook_test_transcript() {
  CallTurn t;
  t.call_id = std::string(kTestCallId);
  t.role = TurnRole::agent;
  t.at_ms = 0;
  t.text = i18n::tr(kWebhookTestTurn);
  return {t};
}

boost::asio::awaitable<WebhookTestResult> webhook_test_send(const HttpClient& client, const SecretVault& vault,
                                                            const AgentRecord& agent, WebhookKind kind) {
  const AgentWebhooks& hooks = agent.input.webhooks;
  runtime::Clock& clock = client.clock();
  // Counting starts here, so the reported time also covers the vault read and the building of the
  // request.
  const runtime::TimePoint start = clock.now();
  HttpRequest request;
  if (kind == WebhookKind::pre_call) {
    // Without an address the result has no status and a time of 0, and the vault isn't read.
    if (!hooks.pre_call_url) co_return WebhookTestResult{false, std::nullopt, 0, i18n::tr(kWebhookTestNoBeforeUrl)};
    request = HttpRequest::get(webhook_number_fill(*hooks.pre_call_url, std::string(kWebhookTestNumber)));
    request.with_timeout(kPreCallLimit);
  } else {
    if (!hooks.post_call_url) co_return WebhookTestResult{false, std::nullopt, 0, i18n::tr(kWebhookTestNoEndUrl)};
    const CallRecord call = webhook_test_call_record(agent.id, agent.input.name, std::max<std::int64_t>(now_ms(), 0));
    request = HttpRequest::post(*hooks.post_call_url);
    // The agent's own field flags apply here too, so the receiver sees the members a real call
    // would carry; `true` sets the payload's `test` member.
    request.json(post_call_payload_build(call, webhook_test_transcript(), hooks.fields, true));
    request.with_timeout(kPostCallLimit);
  }
  if (auto auth = webhook_request_prepare(vault, agent.id, hooks)) request.header(auth->name, auth->value);

  auto sent = co_await client.send(std::move(request));
  if (!sent) {
    const HttpError& e = sent.error();
    // Only timeouts and connection errors get a category of their own; the rest share `other`,
    // with the detail in the failure text.
    const WebhookTestFailure failure = e.kind == HttpError::Kind::timeout   ? WebhookTestFailure::timeout
                                       : e.kind == HttpError::Kind::connect ? WebhookTestFailure::no_connection
                                                                            : WebhookTestFailure::other;
    co_return webhook_test_failed(failure, http_failure_text(e), elapsed_ms(clock, start));
  }
  HttpResponse response = std::move(sent).value();
  auto read = co_await response.read_prefix(kToolBodyLimit);
  // Any HTTP status counts as an answer here. If the body can't be read it is taken as empty, so
  // the status still gets reported.
  const std::string body = read ? std::move(read).value() : std::string();
  co_return webhook_test_answered(response.status(), util::trim(body), elapsed_ms(clock, start));
}

}  // namespace corvane::engine
