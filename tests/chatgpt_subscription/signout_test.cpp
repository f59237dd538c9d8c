// Sign-out against the fake: the revocation (discovery, retries, refusal),
// what stays stored, the status message, and the order against a refresh.
#include "providers/chatgpt/signout.hpp"

#include "chatgpt_signin/world.hpp"
#include "providers/chatgpt/refresh.hpp"

namespace corvane::chatgpt_test {
namespace {

using chatgpt::Creds;

// One test compares the rewritten registration as whole text, so the order of the keys and the
// explicit null matter here.
const char* const kRegistration =
    R"({"client_id":"app_1","sub":"u","email":"ana@example.com","plan":"plus","plan_usage":true,"reconnect":null})";

// No test here passes a clock, so the account runs with a null one. Tokens are stored by a
// separate call, which lets a test sign out without any.
struct Signout {
  explicit Signout(njson settings = njson::object(), runtime::Clock* clock = nullptr)
      : fake(auth_fake(std::move(settings))), account(clock) {}
  void connected() {
    account.put("chatgpt:registration", kRegistration);
    Creds c{"at-1", "rt-1", chatgpt::wall_ms(account.http.clock()) + 3'600'000, {"chatgpt.tokens.use.direct"}, 0, {}};
    account.put("provider:chatgpt", json::to_text(c));
  }
  // Takes the value without a check: a revocation that fails still yields a status, and the
  // failure shows only in its message.
  ChatGptStatus run() { return account.rt.block_on(chatgpt::chatgpt_logout(account.config(fake.base()), st)).value(); }
  std::vector<njson> revocations() const { return requests_to(fake, "/api/accounts/oauth/revoke"); }

  testing::FakeProvider fake;
  Account account;
  std::shared_ptr<ChatGptAuthState> st = std::make_shared<ChatGptAuthState>();
};

TEST(ChatgptSignout, RevokesKeepsTheRegistrationAndSignsOut) {
  Signout s;
  s.connected();
  int notified = 0;
  // The listener counts the notices; the whole sign-out is expected to give exactly one.
  chatgpt::chatgpt_listener_set(*s.st, [&] { ++notified; });
  const auto status = s.run();
  EXPECT_EQ(status.state, ChatGptLoginState::signed_out);
  EXPECT_EQ(status.email, "ana@example.com");
  EXPECT_EQ(status.plan, "plus");
  EXPECT_EQ(status.message, std::nullopt);
  EXPECT_EQ(notified, 1);
  auto sent = s.revocations();
  ASSERT_EQ(sent.size(), 1u);
  // It is the refresh token that gets revoked, together with the client id, and not the access
  // token at-1.
  EXPECT_EQ(sent[0]["body"], "token=rt-1&token_type_hint=refresh_token&client_id=app_1");
  EXPECT_FALSE(s.account.secret("provider:chatgpt"));
  // Only plan_usage changes, from true to false. The client id, e-mail and plan stay, which is why
  // the status above can still name the account.
  EXPECT_EQ(*s.account.secret("chatgpt:registration"),
            R"({"client_id":"app_1","sub":"u","email":"ana@example.com","plan":"plus","plan_usage":false,"reconnect":null})");
}

TEST(ChatgptSignout, RetriesAServerErrorWithItsRealWaits) {
  // The statuses are served in order, so two failures and a success make three requests and leave
  // no message behind.
  Signout s({{"revoke_statuses", {503, 503, 200}}});
  s.connected();
  const auto status = s.run();
  EXPECT_EQ(s.revocations().size(), 3u);
  EXPECT_EQ(status.message, std::nullopt);
  const auto times = s.revocations();
  const auto gap = [&](std::size_t i) {
    // The fake stamps each request in nanoseconds; this is the gap in milliseconds between request
    // i and the one before it.
    return (times[i]["mono_ns"].get<std::int64_t>() - times[i - 1]["mono_ns"].get<std::int64_t>()) / 1'000'000;
  };
  // Only lower bounds are checked, so a slow machine cannot fail the test: at least 500 ms before
  // the second attempt and 1500 ms before the third.
  EXPECT_GE(gap(1), 500);
  EXPECT_GE(gap(2), 1500);
}

TEST(ChatgptSignout, ARefusalIsOneAttemptAndTheUnconfirmedText) {
  LanguageScope en(UiLanguage::En);
  // Unlike the 503 above, a 400 is not tried again. The local sign-out still completes, and the
  // message tells the user that the server did not confirm.
  Signout s({{"revoke_statuses", {400}}});
  s.connected();
  const auto status = s.run();
  EXPECT_EQ(s.revocations().size(), 1u);
  EXPECT_EQ(status.state, ChatGptLoginState::signed_out);
  EXPECT_EQ(status.message,
            "You're disconnected locally, but OpenAI didn't confirm the revocation. You can also disconnect Corvane from "
            "ChatGPT → Settings.");
  EXPECT_FALSE(s.account.secret("provider:chatgpt"));
}

TEST(ChatgptSignout, DiscoveredAddressUsedOnlyWhenSafe) {
  {
    // This discovery document names no revocation address, so the default path on the fake has to
    // be used.
    Signout s({{"discovery", {{"issuer", "x"}}}});
    s.connected();
    (void)s.run();
    EXPECT_EQ(s.revocations().size(), 1u);  // the default path
  }
  {
    // Plain http to another host would send the refresh token unencrypted. The address is passed
    // over, and the request arrives at the fake's default path instead.
    Signout s({{"discovery", {{"revocation_endpoint", "http://192.0.2.7/revoke"}}}});
    s.connected();
    (void)s.run();
    EXPECT_EQ(s.revocations().size(), 1u);  // not the address off loopback
  }
  // The rule in five cases: https is accepted, http only for a loopback host, and another scheme
  // is refused even on loopback.
  EXPECT_TRUE(chatgpt::revocation_endpoint_acceptable("https://auth.example/revoke"));
  EXPECT_TRUE(chatgpt::revocation_endpoint_acceptable("http://127.0.0.1:5/revoke"));
  EXPECT_TRUE(chatgpt::revocation_endpoint_acceptable("http://localhost/revoke"));
  EXPECT_FALSE(chatgpt::revocation_endpoint_acceptable("http://192.0.2.7/revoke"));
  EXPECT_FALSE(chatgpt::revocation_endpoint_acceptable("ftp://127.0.0.1/revoke"));
}

TEST(ChatgptSignout, WithoutTokensOrClientNothingIsSent) {
  // Two ways to have nothing to revoke: a client without tokens, then tokens without a client id.
  for (const char* registration :
       {kRegistration, R"({"client_id":"","email":"e","plan_usage":true,"reconnect":"gone"})"}) {
    Signout s;
    s.account.put("chatgpt:registration", registration);
    // Only the registration with the empty client id gets tokens; the first case stays without
    // any.
    if (std::string_view(registration).find("app_1") == std::string_view::npos) {
      s.account.put("provider:chatgpt", R"({"access_token":"a","refresh_token":"r","expires_at":1,"scopes":[],"issued_at":0})");
    }
    // A note left from earlier must not survive the sign-out, although no request is sent.
    chatgpt::chatgpt_message_set(*s.st, std::string("old note"));
    const auto status = s.run();
    EXPECT_TRUE(s.revocations().empty());
    EXPECT_EQ(status.message, std::nullopt);
    EXPECT_EQ(status.state, ChatGptLoginState::signed_out);
    auto reg = json::read_text<chatgpt::Registration>(*s.account.secret("chatgpt:registration")).value();
    EXPECT_FALSE(reg.plan_usage);
    // The second registration came in with a reconnect text, and signing out clears it.
    EXPECT_FALSE(reg.reconnect);
  }
}

TEST(ChatgptSignout, WaitsForARunningRefresh) {
  // The stall keeps the refresh under way for 300 ms, long enough for the sign-out to start in the
  // meantime.
  Signout s({{"token_stall_ms", 300}});
  s.connected();
  // A refresh of a refused token holds the lock while its request stalls.
  auto refresh = s.account.rt.spawn(chatgpt::chatgpt_refresh(s.account.config(s.fake.base()), s.st, "at-1"));
  // Without this wait the sign-out could take the lock first, and the order under test would be
  // reversed.
  ASSERT_TRUE(s.fake.wait_for([](const njson& l) { return l.value("path", "") == "/api/accounts/oauth/token"; }));
  const auto status = s.run();
  EXPECT_TRUE(refresh.wait().ok());
  // Sign-out came second: it revoked the refresh token the refresh stored.
  auto sent = s.revocations();
  ASSERT_EQ(sent.size(), 1u);
  // rt-r1 exists only after the refresh. Seeing rt-1 here would mean that sign-out read the tokens
  // before it had the lock.
  EXPECT_EQ(sent[0]["body"], "token=rt-r1&token_type_hint=refresh_token&client_id=app_1");
  EXPECT_EQ(status.state, ChatGptLoginState::signed_out);
  EXPECT_FALSE(s.account.secret("provider:chatgpt"));
}

}  // namespace
}  // namespace corvane::chatgpt_test
