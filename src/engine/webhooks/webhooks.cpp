/*
 * Handles the HTTP exchange on both sides of a call. Before it, a GET brings back context text,
 * and a failure is logged and yields no text. After it, the turns and the header are read on the
 * blocking pool, the payload is built and posted, and the outcome is written to the call's row.
 * Both paths take their header from the same vault lookup and send through the client passed in.
 */
#include "engine/webhooks/webhooks.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "db/calls.hpp"
#include "db/turns.hpp"
#include "engine/tools/http_tool.hpp"
#include "json/record.hpp"
#include "base/log.hpp"
#include "models/call/text_cut.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"

namespace corvane::engine {
namespace {

constexpr std::string_view kWebhooksLog = "engine/webhooks";
constexpr std::string_view kSessionLog = "engine/session";

json::Value text_or_null(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

// Unix time for stamping a delivery, never negative. Durations are measured with `clock.now()`
// instead, through `elapsed_ms`.
std::int64_t wall_ms(runtime::Clock& clock) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count();
  return std::max<std::int64_t>(ms, 0);
}

std::uint32_t elapsed_ms(runtime::Clock& clock, runtime::TimePoint start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, UINT32_MAX));
}

}  // namespace

// Splits the stored text at its first colon and decides whether the left part can be a header
// name. "X-Key: a:b" gives header X-Key with value "a:b"; "Bearer abc" has no colon and goes whole
// to Authorization.
std::optional<HttpHeader> webhook_request_prepare(const SecretVault& vault, const std::optional<std::string>& agent_id,
                                                  const AgentWebhooks&) {
  // Only the agent's own entry: `auth_header_ref` arrives from payloads and
  // bundles and could name another secret of the vault.
  if (!agent_id) return std::nullopt;
  auto stored = secret_get(vault, agent_webhook_auth_key(*agent_id));
  // Two separate cases end here: the vault read failed, or it worked and found no entry.
  if (!stored || !stored.value()) return std::nullopt;
  const std::string_view value = util::trim(*stored.value());
  if (value.empty()) return std::nullopt;
  if (const auto colon = value.find(':'); colon != std::string_view::npos) {
    const std::string_view name = util::trim(value.substr(0, colon));
    const std::string lower = util::ascii_lower(name);
    // A space before the colon means the colon belongs to the credentials: "Basic ab:cd" would
    // give the name "Basic ab", so the whole value goes to Authorization.
    const bool has_space = std::any_of(name.begin(), name.end(), [](char c) { return c == ' '; });
    if (!name.empty() && !has_space && lower != "basic" && lower != "bearer")
      return HttpHeader{std::string(name), std::string(util::trim(value.substr(colon + 1)))};
  }
  return HttpHeader{"Authorization", std::string(value)};
}

// Keeps the order of `turns` as given, so the caller sorts them first. No turns give an empty
// array, not null.
json::Value webhook_transcript_json(const std::vector<CallTurn>& turns) {
  json::Value out = json::Value::array();
  for (const CallTurn& t : turns) {
    json::Value item = json::Value::object();
    item["at_ms"] = t.at_ms;
    item["role"] = std::string(json::enum_text(t.role));
    item["text"] = t.text;
    out.push_back(std::move(item));
  }
  return out;
}

// Two kinds of absence are kept apart: a flag that is off leaves its member out, while a value the
// call doesn't have is sent as null. Receivers can rely on the unconditional members being there.
json::Value post_call_payload_build(const CallRecord& call, const std::vector<CallTurn>& turns,
                                    const WebhookFields& fields, bool test) {
  // A general value keeps its members in byte order of their names.
  json::Value p = json::Value::object();
  p["agent_id"] = text_or_null(call.agent_id);
  p["agent_name"] = call.agent_name;
  p["call_id"] = call.id;
  // JSON has no NaN or infinity, so a cost that isn't finite is sent as null, like a missing one.
  if (fields.cost)
    p["cost_usd"] = call.cost_usd && std::isfinite(*call.cost_usd) ? json::Value(*call.cost_usd) : json::Value(nullptr);
  p["direction"] = std::string(json::enum_text(call.direction));
  if (fields.duration) p["duration_ms"] = call.duration_ms ? json::Value(*call.duration_ms) : json::Value(nullptr);
  p["ended_at"] = call.ended_at ? json::Value(*call.ended_at) : json::Value(nullptr);
  p["error"] = text_or_null(call.error);
  p["event"] = "call.ended";
  if (fields.extracted) {
    json::Value list = json::Value::array();
    for (const ExtractedField& f : call.extracted) {
      json::Value item = json::Value::object();
      item["key"] = f.key;
      item["label"] = f.label;
      item["value"] = f.value;
      list.push_back(std::move(item));
    }
    p["extracted"] = std::move(list);
  }
  p["forwarded_from"] = text_or_null(call.forwarded_from);
  p["from"] = text_or_null(call.from_number);
  p["outcome"] = call.outcome ? json::Value(std::string(json::enum_text(*call.outcome))) : json::Value(nullptr);
  // One flag governs both members, since the reason for the outcome is free text like the summary.
  if (fields.summary) {
    p["outcome_reason"] = text_or_null(call.outcome_reason);
    p["summary"] = text_or_null(call.summary);
  }
  if (fields.recording) p["recording_path"] = text_or_null(call.recording_path);
  p["source"] = std::string(json::enum_text(call.source));
  p["started_at"] = call.started_at;
  p["status"] = std::string(json::enum_text(call.status));
  p["test"] = test;
  p["to"] = text_or_null(call.to_number);
  if (fields.transcript) p["transcript"] = webhook_transcript_json(turns);
  return p;
}

// Without a number the placeholder is removed: "/c?n={numar}" becomes "/c?n=".
std::string webhook_number_fill(std::string_view url, const std::optional<std::string>& from_number) {
  const std::string encoded = webhook_value_encode(from_number.value_or(std::string()));
  std::string out(url);
  constexpr std::string_view kPlaceholder = "{numar}";
  // The search resumes after the inserted text, so that text is never scanned again and the loop
  // ends even when it is empty.
  for (std::size_t at = out.find(kPlaceholder); at != std::string::npos; at = out.find(kPlaceholder, at + encoded.size()))
    out.replace(at, kPlaceholder.size(), encoded);
  return out;
}

bool call_source_is_test(CallSource source) {
  return source == CallSource::test_voice || source == CallSource::test_chat;
}

// The runtime, client, vault and webhooks are held by reference across suspensions, so they must
// outlive the awaited task; the id and number are its own copies.
boost::asio::awaitable<std::optional<std::string>> pre_call_context_fetch(
    runtime::Runtime& rt, const HttpClient& client, const SecretVault& vault, const AgentWebhooks& webhooks,
    std::optional<std::string> agent_id, std::optional<std::string> from_number) {
  if (!webhooks.pre_call_url) co_return std::nullopt;
  // The vault read blocks, so it runs off the coroutine's thread. Capturing by reference works
  // because this frame stays suspended until the read is done.
  const std::optional<HttpHeader> auth =
      co_await rt.spawn_blocking([&] { return webhook_request_prepare(vault, agent_id, webhooks); });
  HttpRequest request = HttpRequest::get(webhook_number_fill(*webhooks.pre_call_url, from_number));
  request.with_timeout(kPreCallLimit);
  if (auth) request.header(auth->name, auth->value);
  auto sent = co_await client.send(std::move(request));
  if (!sent) {
    log::write(log::Level::warn, kWebhooksLog, fmt::format("webhook înainte de apel: {}", http_failure_text(sent.error())));
    co_return std::nullopt;
  }
  HttpResponse response = std::move(sent).value();
  // The body of an error answer must not pass for context about the caller, so it is dropped
  // unread.
  if (!response.success()) {
    log::write(log::Level::warn, kWebhooksLog, fmt::format("webhook înainte de apel: HTTP {}", response.status()));
    co_return std::nullopt;
  }
  auto read = co_await response.read_prefix(kToolBodyLimit);
  const std::string body = read ? std::move(read).value() : std::string();
  const std::string_view trimmed = util::trim(body);
  if (trimmed.empty()) co_return std::nullopt;
  // Trimming comes before the cut, so leading blanks don't use up the limit: 10 spaces and 4100
  // letters give the first 4000 letters. The result is a copy because `trimmed` points into the
  // local `body`.
  co_return std::string(first_chars(trimmed, kPreCallContextChars));
}

// The call and the webhooks are taken by value, so the delivery doesn't depend on the caller's
// copies; the runtime, client, vault and database must live until it ends.
boost::asio::awaitable<void> post_call_webhook_deliver(runtime::Runtime& rt, const HttpClient& client,
                                                       const SecretVault& vault, db::DbLock& db, CallRecord call,
                                                       AgentWebhooks webhooks, bool no_personal_data, bool test) {
  if (!webhooks.post_call_url) co_return;
  std::vector<CallTurn> turns;
  std::optional<HttpHeader> auth;
  co_await rt.spawn_blocking([&] {
    // With `no_personal_data` the turns aren't loaded, so a requested transcript is an empty
    // array. A failed read has the same effect and doesn't stop the delivery.
    if (!no_personal_data) {
      auto read = db::db_call_turns(db, call.id);
      if (read) turns = std::move(read).value();
      // Turns at the same moment are ordered by index: (500, idx 3), (200, idx 9), (500, idx 2)
      // become 200, then 500 with idx 2, then 500 with idx 3.
      std::stable_sort(turns.begin(), turns.end(), [](const CallTurn& a, const CallTurn& b) {
        return a.at_ms != b.at_ms ? a.at_ms < b.at_ms : a.idx < b.idx;
      });
    }
    auth = webhook_request_prepare(vault, call.agent_id, webhooks);
  });
  const json::Value payload =
      post_call_payload_build(call, turns, webhooks.fields, test || call_source_is_test(call.source));

  runtime::Clock& clock = client.clock();
  HttpRequest request = HttpRequest::post(*webhooks.post_call_url);
  request.json(payload);
  request.with_timeout(kPostCallLimit);
  if (auth) request.header(auth->name, auth->value);
  const runtime::TimePoint start = clock.now();
  auto sent = co_await client.send(std::move(request));
  // Taken before any body is read, so it measures the wait for `send` alone.
  const std::uint32_t latency = elapsed_ms(clock, start);
  WebhookDelivery delivery;
  if (!sent) {
    const HttpError& e = sent.error();
    delivery = e.kind == HttpError::Kind::timeout ? webhook_delivery_timed_out(wall_ms(clock), latency)
                                                  : webhook_delivery_failed(wall_ms(clock), latency, http_failure_text(e));
  } else {
    HttpResponse response = std::move(sent).value();
    std::string body;
    // The body is read only for an unsuccessful status; a success is recorded with an empty one.
    if (!response.success()) {
      auto read = co_await response.read_prefix(kToolBodyLimit);
      if (read) body = std::move(read).value();
    }
    delivery = webhook_delivery_answered(wall_ms(clock), latency, response.status(), body);
  }
  const std::string call_id = call.id;
  // Reached for failures and timeouts as well as answers, so each attempt leaves a status. If
  // storing fails, that is only logged and the POST isn't repeated.
  Status stored = co_await rt.spawn_blocking([&] { return db::db_call_webhook_status_set(db, call_id, delivery); });
  if (!stored) log::write(log::Level::warn, kSessionLog, fmt::format("webhook: {}", stored.error().message));
}

}  // namespace corvane::engine
