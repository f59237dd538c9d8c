// The access token and its refresh against the fake authorization server:
// freshness, one request for many due callers, what an answer keeps, and
// the refusals that mark the account for reconnection.
#include "providers/chatgpt/refresh.hpp"

#include "chatgpt_signin/world.hpp"
#include "providers/errors.hpp"

namespace corvane::chatgpt_test {
namespace {

using chatgpt::Creds;

// Starts with a registration but no tokens; each test stores a set whose remaining life it picks.
// Tokens live in two places, the vault and the shared state, and the tests look at both.
struct Refresh {
  explicit Refresh(njson settings = njson::object()) : fake(auth_fake(std::move(settings))), account(&clock) {
    account.put("chatgpt:registration", R"({"client_id":"app_1","email":"ana@example.com","plan_usage":true})");
  }
  std::int64_t now() const { return chatgpt::wall_ms(clock); }
  // Writes to the vault alone. Times are relative to the manual clock, so 180'000 means exactly
  // three minutes left until a test advances it. A set already held in the state is not touched
  // here.
  void store(std::int64_t expires_in_ms, std::optional<std::int64_t> earliest = std::nullopt) {
    Creds c{"at-old", "rt-old", now() + expires_in_ms, {"openid", "chatgpt.tokens.use.direct"}, now() - 1000, earliest};
    account.put("provider:chatgpt", json::to_text(c));
  }
  Result<std::string> token() {
    return account.rt.block_on(chatgpt::chatgpt_access_token(account.config(fake.base()), st));
  }
  std::vector<njson> refreshes() const { return requests_to(fake, "/api/accounts/oauth/token"); }
  // Reads the vault, not the state, so it shows what would survive a restart. An empty result
  // means the tokens were erased.
  std::optional<Creds> stored() {
    auto text = account.secret("provider:chatgpt");
    if (!text) return std::nullopt;
    return json::read_text<Creds>(*text).value();
  }

  // Must stay above the account, which takes its address: members are built in the order they are
  // declared.
  runtime::ManualClock clock;
  testing::FakeProvider fake;
  Account account;
  std::shared_ptr<ChatGptAuthState> st = std::make_shared<ChatGptAuthState>();
};

// A token is fresh with at least three minutes left. With less, it still counts as fresh while the
// server's earliest refresh time lies ahead, but only until it expires.
TEST(ChatgptRefresh, FreshnessRule) {
  const std::int64_t now = 1'000'000;
  auto c = [&](std::int64_t left, std::optional<std::int64_t> earliest = std::nullopt) {
    return Creds{"a", "r", now + left, {}, 0, earliest};
  };
  EXPECT_TRUE(chatgpt::creds_fresh(c(180'000), now));
  // One millisecond under the margin: 179'999 is already due, so the limit itself belongs to the
  // fresh side.
  EXPECT_FALSE(chatgpt::creds_fresh(c(179'999), now));
  // One minute left would be due, but a refresh is not allowed for another minute, so the token is
  // still used.
  EXPECT_TRUE(chatgpt::creds_fresh(c(60'000, now + 60'000), now));
  // The earliest time passed a millisecond ago, so the three-minute margin decides again and
  // 60'000 is too little.
  EXPECT_FALSE(chatgpt::creds_fresh(c(60'000, now - 1), now));
  // Nothing left means expired, and an earliest time in the future cannot make an expired token
  // usable.
  EXPECT_FALSE(chatgpt::creds_fresh(c(0, now + 60'000), now));
  EXPECT_FALSE(chatgpt::creds_fresh(c(-5, now + 60'000), now));
}

TEST(ChatgptRefresh, AFreshTokenCostsNoRequestADueOneIsRefreshed) {
  Refresh r;
  r.store(180'000);
  EXPECT_EQ(r.token().value(), "at-old");
  EXPECT_TRUE(r.refreshes().empty());
  // The state may still hold the set from the first call. Emptying it makes the next call read the
  // one stored below.
  r.st->creds = {};
  r.store(179'999);
  EXPECT_EQ(r.token().value(), "at-r1");
  auto sent = r.refreshes();
  ASSERT_EQ(sent.size(), 1u);
  // Decoded into a list of pairs, so the comparison covers the order of the form's fields as well
  // as their values.
  auto pairs = util::form_decode(sent[0]["body"].get<std::string>()).value();
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                       {"grant_type", "refresh_token"},
                       {"client_id", "app_1"},
                       {"refresh_token", "rt-old"},
                       {"resource", "https://chatgpt.com/backend-api/codex"}}));
  auto stored = r.stored();
  EXPECT_EQ(stored->refresh_token, "rt-r1");
  // The clock has not moved since the refresh, so the new expiry is exactly one hour from now.
  EXPECT_EQ(stored->expires_at, r.now() + 3'600'000);
  // The next use finds the new set fresh.
  EXPECT_EQ(r.token().value(), "at-r1");
  EXPECT_EQ(r.refreshes().size(), 1u);
}

// One second left makes all twenty callers due. They share one state, so the first to refresh
// serves the others, and each of them gets the new token instead of the old one.
TEST(ChatgptRefresh, TwentyDueCallersSendOneRequest) {
  Refresh r;
  r.store(1000);
  auto cfg = r.account.config(r.fake.base());
  std::vector<runtime::JoinHandle<Result<std::string>>> calls;
  for (int i = 0; i < 20; ++i) calls.push_back(r.account.rt.spawn(chatgpt::chatgpt_access_token(cfg, r.st)));
  for (auto& c : calls) EXPECT_EQ(c.wait().value(), "at-r1");
  EXPECT_EQ(r.refreshes().size(), 1u);
}

TEST(ChatgptRefresh, WhatTheAnswerLeavesOutIsKept) {
  // The answer has no new refresh token, a null lifetime and an earliest time in seconds.
  Refresh r({{"refresh_rotates", false}, {"expires_in", nullptr}, {"earliest_refresh_at", 1767225600}});
  r.store(0);
  ASSERT_TRUE(r.token().ok());
  auto s = r.stored();
  EXPECT_EQ(s->refresh_token, "rt-old");
  EXPECT_EQ(s->scopes, (std::vector<std::string>{"openid", "chatgpt.tokens.use.direct"}));
  // With no lifetime in the answer, one hour from the time of issue is assumed.
  EXPECT_EQ(s->expires_at - s->issued_at, 3'600'000);
  // The server counts in seconds and the stored set in milliseconds: 1767225600 becomes
  // 1767225600000.
  EXPECT_EQ(s->earliest_refresh_at, 1767225600000);
}

TEST(ChatgptRefresh, RefusalsThatEndTheSession) {
  LanguageScope en(UiLanguage::En);
  {
    // A 400 with invalid_grant means the refresh token itself is dead, so the stored tokens go and
    // the status asks for a new connection with the same text as the error.
    Refresh r({{"refresh_status", 400}, {"refresh_json", {{"error", "invalid_grant"}}}});
    r.store(0);
    auto t = r.token();
    EXPECT_EQ(t.error().code, "unauthorized");
    EXPECT_EQ(t.error().message, "The ChatGPT session expired or was revoked. Reconnect with ChatGPT in Cloud providers.");
    EXPECT_FALSE(r.stored());
    auto status = chatgpt::chatgpt_status_snapshot(*r.st, r.account.vault);
    EXPECT_EQ(status.state, ChatGptLoginState::reconnect_required);
    EXPECT_EQ(status.message, t.error().message);
    // The tokens are gone by now, so a second call fails with missing_key and no longer with
    // unauthorized.
    EXPECT_EQ(r.token().error().code, "missing_key");
  }
  {
    // Here the error is an object with a code and a message, not a plain string as above; both
    // shapes have to be understood.
    Refresh r({{"refresh_status", 401},
               {"refresh_json", {{"error", {{"code", "invalid_client"}, {"message", "gone"}}}}}});
    r.store(0);
    auto t = r.token();
    EXPECT_EQ(t.error().message,
              "Corvane's registration with ChatGPT is no longer valid (was it disconnected in ChatGPT?). Connect again. "
              "Details: gone");
    auto reg = json::read_text<chatgpt::Registration>(*r.account.secret("chatgpt:registration")).value();
    // The client itself was refused, so its id is emptied in the registration. The stored
    // reconnect text leaves out the server's details, which only the returned error carries.
    EXPECT_EQ(reg.client_id, "");
    EXPECT_EQ(reg.reconnect,
              "Corvane's registration with ChatGPT is no longer valid (was it disconnected in ChatGPT?). Connect again.");
  }
}

// Neither refusal may cost the user the session: the old token stays and no reconnect mark is
// written.
TEST(ChatgptRefresh, OtherRefusalsChangeNothing) {
  LanguageScope en(UiLanguage::En);
  struct Case {
    int status;
    njson body;
    std::string code;
  };
  // The 503 carries invalid_grant on purpose. The same body with a 400 ends the session, so the
  // status has to be weighed before the body.
  for (const Case& c : std::vector<Case>{{503, {{"error", "invalid_grant"}}, "provider_unavailable"},
                                         {400, {{"error", "slow_down"}, {"error_description", "wait"}}, "provider"}}) {
    Refresh r({{"refresh_status", c.status}, {"refresh_json", c.body}});
    r.store(0);
    auto t = r.token();
    ASSERT_FALSE(t.ok());
    if (c.status == 400) {
      EXPECT_EQ(t.error().code, "provider");
      EXPECT_EQ(t.error().message, "OpenAI refused to refresh the ChatGPT session (slow_down). wait");
    } else {
      // The expected code comes from the shared mapping of provider errors, so this case follows
      // that mapping if it changes.
      auto mapped = provider_error_from_response("OpenAI", 503, R"({"error": "invalid_grant"})");
      EXPECT_EQ(t.error().code, mapped.code);
    }
    EXPECT_EQ(r.stored()->access_token, "at-old");
    EXPECT_FALSE(json::read_text<chatgpt::Registration>(*r.account.secret("chatgpt:registration"))->reconnect);
  }
}

}  // namespace
}  // namespace corvane::chatgpt_test
