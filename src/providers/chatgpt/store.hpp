#pragma once
// The stored ChatGPT account: the credentials (with their in-memory cache),
// the client registration and the installation's host id in the secret
// vault; the account endpoints; the status the interface shows; the session
// check run before the subscription is used; and the small value readers
// the token handling shares.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "base/app_error.hpp"
#include "base/result.hpp"
#include "providers/chatgpt/records.hpp"
#include "providers/chatgpt/state.hpp"
#include "providers/provider.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace corvane::chatgpt {

inline constexpr std::string_view kChatgptAuthBase = "https://auth.openai.com";
inline constexpr std::string_view kChatgptApiBase = "https://chatgpt.com/backend-api/codex";
// The subscription API's resource identifier: the built-in API base, also
// when another base is configured.
inline constexpr std::string_view kChatgptResource = kChatgptApiBase;
// The claim that carries the plan: the resource's origin and "/auth".
inline constexpr std::string_view kChatgptAuthClaim = "https://chatgpt.com/auth";
inline constexpr std::string_view kChatgptUsageUrl = "https://chatgpt.com/settings/usage";
inline constexpr std::string_view kFallbackClientId = "dynamic_agent_client";
inline constexpr std::string_view kDirectUseScope = "chatgpt.tokens.use.direct";
inline constexpr std::int64_t kSessionLifetimeMs = 2'592'000'000;  // 30 days

inline constexpr std::string_view kCredsKey = "provider:chatgpt";
inline constexpr std::string_view kRegistrationKey = "chatgpt:registration";
inline constexpr std::string_view kHostIdKey = "chatgpt:host_id";

// The endpoints and handles the account operations use, taken per use from
// a provider context.
struct ChatGptAuthConfig {
  SecretVault vault;
  ProviderHttp http;
  std::string auth_base;  // no trailing "/"
  std::string api_base;   // no trailing "/"
  // Where vault work goes from a network thread: the account's blocking
  // pool; none: done in place.
  runtime::Runtime* blocking = nullptr;
};

ChatGptAuthConfig chatgpt_auth_config(const ProviderContext& ctx);

// Runs `work` (vault reads and writes, and the notifications whose
// listener reads the vault) on the configuration's blocking pool, or in
// place without one. `work` returns a value.
template <typename F>
Async<std::invoke_result_t<F&>> chatgpt_vault_run(const ChatGptAuthConfig& config, F work) {
  if (config.blocking) co_return co_await config.blocking->spawn_blocking(std::move(work));
  co_return work();
}

// The clock's calendar time in ms since the Unix epoch (0 before it).
std::int64_t wall_ms(const runtime::Clock& clock);
// Sums and seconds-to-ms products that stop at the 64-bit bounds.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);
std::int64_t seconds_to_ms(std::int64_t seconds);

// A time the token endpoint sends: an RFC 3339 text, or an integer of
// seconds (below 100,000,000,000) or milliseconds; none for anything else.
std::optional<std::int64_t> timestamp_millis_read(const json::Value& v);
// The words of a text split at runs of Unicode white space, in order.
std::vector<std::string> scope_words_collect(std::string_view text);
// Whether the text is empty or only Unicode white space.
bool unicode_blank(std::string_view text);

Status chatgpt_creds_write(ChatGptAuthState& st, const SecretVault& vault, std::optional<Creds> creds);
Result<std::optional<Creds>> chatgpt_creds_load(ChatGptAuthState& st, const SecretVault& vault);
Result<std::optional<Registration>> chatgpt_registration_load(const SecretVault& vault);
Status chatgpt_registration_save(const SecretVault& vault, const Registration& registration);
// Removes the tokens, marks the registration with `reason` (and empties its
// client id when `forget_client`), clears the model cache and notifies.
void chatgpt_mark_reconnect(ChatGptAuthState& st, const SecretVault& vault, std::string reason, bool forget_client);

void chatgpt_model_cache_clear(ChatGptAuthState& st);
// The cached model's lowest reasoning level: none when the model is not in
// the cache, an empty optional inside when it lists no known level.
std::optional<std::optional<std::string>> chatgpt_model_cache_effort(ChatGptAuthState& st, std::string_view slug);

// The status as the interface shows it; also what `state()` reads next.
ChatGptStatus chatgpt_status_snapshot(ChatGptAuthState& st, const SecretVault& vault);
// Ok when the subscription may be used now; the matching `missing_key` error otherwise.
Status chatgpt_require_session(ChatGptAuthState& st, const SecretVault& vault);
// "urn:uuid:" and a UUID v4, made and stored on first use.
Result<std::string> chatgpt_host_id(const SecretVault& vault);
// Whether an import plan keeps a vault key: never the three ChatGPT entries.
bool chatgpt_key_filter(std::string_view key, const std::set<std::string, std::less<>>& keys);

namespace texts {
extern const i18n::Text kChatgptNotEnabled;
extern const i18n::Text kChatgptReconnectRequired;
}  // namespace texts

}  // namespace corvane::chatgpt
