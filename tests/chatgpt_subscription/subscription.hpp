/*
 * Builds the ready account that the subscription tests start from: the fake comes up first, then a
 * registration and an hour-long token go into the account's vault. The calls then share one state
 * object, so tokens and the model list found by one call are there for the next. Tests replace the
 * token through the helper here, which keeps vault and state in step, and read the fake's request
 * log to see what was sent.
 */
#pragma once
// A signed-in ChatGPT account against one fake server that speaks both the
// authorization service (chatgpt_auth) and the subscription API (chatgpt),
// on a manual clock.
#include "chatgpt_signin/world.hpp"
#include "providers/chatgpt/models.hpp"
#include "providers/llm_stream_common.hpp"

namespace corvane::chatgpt_test {

inline const char* const kConnectedRegistration =
    R"({"client_id":"app_1","sub":"u","email":"ana@example.com","plan":"plus","plan_usage":true,"reconnect":null})";

struct Subscription {
  // With manual set to false the account gets a null clock. The clock and the fake are declared
  // before the account because its initializer uses both.
  explicit Subscription(njson chatgpt = njson::object(), njson auth = njson::object(), bool manual = true,
                        bool tls = false)
      : fake(options(std::move(chatgpt), std::move(auth), tls)), account(manual ? &clock : nullptr, fake.ca_pem_if_tls()) {
    account.put("chatgpt:registration", kConnectedRegistration);
    store_token("at-1", 3'600'000);
  }
  static testing::FakeProviderOptions options(njson chatgpt, njson auth, bool tls = false) {
    testing::FakeProviderOptions o;
    o.tls = tls;
    o.providers = {"chatgpt_auth", "chatgpt"};
    o.settings = {{"chatgpt_auth", std::move(auth)}, {"chatgpt", std::move(chatgpt)}};
    return o;
  }
  void store_token(std::string token, std::int64_t expires_in_ms) {
    const std::int64_t now = chatgpt::wall_ms(account.http.clock());
    chatgpt::Creds c{std::move(token), "rt-1", now + expires_in_ms, {"chatgpt.tokens.use.direct"}, now, {}};
    // Drops the set held in memory, so that the next use reads the token stored just below.
    st->creds = {};
    account.put("provider:chatgpt", json::to_text(c));
  }
  chatgpt::ChatGptAuthConfig config() { return account.config(fake.base()); }
  Result<std::vector<ChatGptModel>> models() {
    return account.rt.block_on(chatgpt::chatgpt_models_fetch(config(), st));
  }
  std::vector<njson> sent(std::string_view path) const { return requests_to(fake, path); }

  runtime::ManualClock clock;
  testing::FakeProvider fake;
  Account account;
  std::shared_ptr<ChatGptAuthState> st = std::make_shared<ChatGptAuthState>();
};

// Turns a stream item into one comparable line, whether it is an event or the error.
inline std::string item_line(const LlmStreamItem& item) {
  if (const auto* e = std::get_if<AppError>(&item)) return "error: " + e->text();
  return llm_event_line(std::get<LlmStreamEvent>(item));
}

}  // namespace corvane::chatgpt_test
