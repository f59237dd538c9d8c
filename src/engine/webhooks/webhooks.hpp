#pragma once
// An agent's two webhooks: before a conversation, a GET that fetches a short
// context text about the caller; after a call, one POST of the finished call
// as JSON whose outcome is stored with the call. The authorization header
// comes only from the vault entry agent_webhook_auth_key(agent id); no
// redirect is followed; failure texts never hold the address.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/lock.hpp"
#include "json/value.hpp"
#include "models/agent/webhooks_privacy.hpp"
#include "models/call/call_record.hpp"
#include "models/call/call_turn.hpp"
#include "providers/http/client.hpp"
#include "secrets/vault.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::engine {

inline constexpr std::chrono::seconds kPreCallLimit{5};
inline constexpr std::chrono::seconds kPostCallLimit{10};
inline constexpr std::size_t kPreCallContextChars = 4000;

// The header from the agent's vault entry: a value "Name: value" (a single
// word that is not a scheme word, then a colon) sets a header of that name;
// any other value goes to `Authorization` whole. None without an agent id,
// or when the entry is missing, unreadable or blank. Reads the vault
// (blocking).
std::optional<HttpHeader> webhook_request_prepare(const SecretVault& vault, const std::optional<std::string>& agent_id,
                                                  const AgentWebhooks& webhooks);

// The turns as the payload's `transcript`: {"at_ms","role","text"} each.
json::Value webhook_transcript_json(const std::vector<CallTurn>& turns);

// The post-call payload: members always present, and those of each field
// flag that is on.
json::Value post_call_payload_build(const CallRecord& call, const std::vector<CallTurn>& turns,
                                    const WebhookFields& fields, bool test);

// The address with every "{numar}" replaced by the percent-encoded number
// (empty text without one).
std::string webhook_number_fill(std::string_view url, const std::optional<std::string>& from_number);

// Whether a call of this source is a test call.
bool call_source_is_test(CallSource source);

// The pre-call context: none without an address, on any failure (logged)
// and for a blank answer; else its first 4000 characters.
boost::asio::awaitable<std::optional<std::string>> pre_call_context_fetch(
    runtime::Runtime& rt, const HttpClient& client, const SecretVault& vault, const AgentWebhooks& webhooks,
    std::optional<std::string> agent_id, std::optional<std::string> from_number);

// The post-call delivery: one POST within 10 s, its outcome stored in the
// call's `webhook_status`. Nothing without an address. The database and the
// vault are reached on the blocking pool.
boost::asio::awaitable<void> post_call_webhook_deliver(runtime::Runtime& rt, const HttpClient& client,
                                                       const SecretVault& vault, db::DbLock& db, CallRecord call,
                                                       AgentWebhooks webhooks, bool no_personal_data, bool test);

}  // namespace corvane::engine
