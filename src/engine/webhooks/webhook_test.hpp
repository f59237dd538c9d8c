#pragma once
// The webhook test: sends the request a call would send, filled with sample
// values, and reports what the server answered, how long it took and a text
// that explains it. Nothing is stored.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "models/agent/agent_input.hpp"
#include "models/call/call_record.hpp"
#include "models/call/call_turn.hpp"
#include "models/results/webhook_test.hpp"
#include "providers/http/client.hpp"
#include "secrets/vault.hpp"

namespace corvane::engine {

// The number that stands in for the caller's.
inline constexpr std::string_view kWebhookTestNumber = "+40700000000";

// The sample call "TEST0000" of the agent, ended `now` (Unix ms) after one
// minute, in the interface language.
CallRecord webhook_test_call_record(const std::string& agent_id, const std::string& agent_name, std::int64_t now);
// Its one agent turn, in the interface language.
std::vector<CallTurn> webhook_test_transcript();

// Sends the test of `kind` for the agent (its vault entry read here: run it
// where blocking is allowed). A missing address answers at once.
boost::asio::awaitable<WebhookTestResult> webhook_test_send(const HttpClient& client, const SecretVault& vault,
                                                            const AgentRecord& agent, WebhookKind kind);

}  // namespace corvane::engine
