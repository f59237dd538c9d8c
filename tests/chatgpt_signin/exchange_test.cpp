// The code exchange against the fake authorization server: the callback's
// error and code, the client rules, the token request, the identity check,
// the account rule, the scopes and what gets stored.
#include "providers/chatgpt/exchange.hpp"

#include "chatgpt_signin/world.hpp"
#include "models/transfer/bundle_hashing.hpp"
#include "providers/errors.hpp"

namespace corvane::chatgpt_test {
namespace {

using chatgpt::CallbackParams;
using chatgpt::ExchangeInputs;

// 65 characters, within the 43 to 128 that PKCE allows for a verifier.
const std::string kVerifier = "verifier-0123456789-0123456789-0123456789-0123456789-0123456789ab";
// Nothing has to listen here: `allow` reads the values out of the redirect's location and doesn't
// follow it.
const std::string kRedirect = "http://127.0.0.1:9/auth/callback";
// The last scope is the one that turns on plan usage; ScopesDecidePlanUsageAndTokens shows what
// happens without it.
const std::string kFullScope = "openid profile email offline_access chatgpt.tokens.use.direct";

// The S256 challenge is the base64url text of the 32 raw digest bytes, not of their hex form; the
// fake compares it with the verifier sent in the token request.
std::string challenge_of(const std::string& verifier) {
  transfer::RunningSha256 sha;
  sha.update(verifier.data(), verifier.size());
  const auto d = sha.digest();
  return util::base64url_encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// One fake server and one account per exchange. A test shapes the server's answers through
// `settings`, gets callback values from `allow`, passes them with `inputs` to `run`, then reads
// what was stored or requested.
struct Exchange {
  explicit Exchange(njson settings = njson::object(), bool tls = false)
      : fake(auth_fake(std::move(settings), tls)), account(nullptr, fake.ca_pem_if_tls()) {}

  // The callback values the fake's consent sends back after Allow.
  CallbackParams allow(const std::string& client_id = std::string(chatgpt::kFallbackClientId),
                       const std::string& nonce = "n-1", const std::string& verifier = kVerifier) {
    // `choice=allow` answers the consent in the same request, so no page has to be submitted. The
    // issued code is tied to the challenge of `verifier`, which lets a test break that tie on
    // purpose.
    std::string url = fake.base() + "/api/accounts/authorize?" +
                      util::form_body({{"client_id", client_id},
                                       {"response_type", "code"},
                                       {"redirect_uri", kRedirect},
                                       {"scope", kFullScope},
                                       {"resource", std::string(chatgpt::kChatgptResource)},
                                       {"state", "st"},
                                       {"nonce", nonce},
                                       {"code_challenge", challenge_of(verifier)},
                                       {"code_challenge_method", "S256"},
                                       {"choice", "allow"}});
    // A check that returns early can't be used here because the function returns a value, so a
    // wrong status is reported and the parsing goes on.
    auto [status, location] = account.get_location(url);
    EXPECT_EQ(status, 302) << location;
    auto q = query_of(location);
    CallbackParams p;
    // Absent parameters stay unset instead of becoming empty strings; the exchange has a separate
    // answer for a missing code and for a missing client.
    if (q.count("code")) p.code = q["code"];
    if (q.count("client_id")) p.client_id = q["client_id"];
    if (q.count("scope")) p.scope = q["scope"];
    return p;
  }
  // The nonce, verifier and redirect match the defaults of `allow`, so the two fit together unless
  // a test changes one side.
  ExchangeInputs inputs(std::optional<chatgpt::Registration> registration = std::nullopt,
                        ChatGptLoginMode mode = ChatGptLoginMode::default_) {
    ExchangeInputs in;
    in.nonce = "n-1";
    in.verifier = kVerifier;
    in.redirect_uri = kRedirect;
    in.mode = mode;
    // Read before the move on the next line, which would leave the subject of a moved-from object
    // here.
    if (registration) in.stored_sub = registration->sub;
    in.registration = std::move(registration);
    return in;
  }
  // Blocks until the exchange has finished, so a test can look at the vault and the fake's
  // requests right after it.
  Status run(ExchangeInputs in, CallbackParams p) {
    return account.rt.block_on(chatgpt::chatgpt_code_exchange(account.state, account.config(fake.base()), std::move(in),
                                                              std::move(p)));
  }
  // A failed load also reads as nullopt, the same as no registration.
  std::optional<chatgpt::Registration> stored_registration() {
    auto r = chatgpt::chatgpt_registration_load(account.vault);
    return r ? r.value() : std::nullopt;
  }
  // Counts what reached the fake, so 0 shows that a refusal came before the token request.
  std::size_t token_requests() const { return requests_to(fake, "/api/accounts/oauth/token").size(); }

  // Declared before `account`, whose constructor takes the fake's certificate; members are built
  // in this order, whatever the initializer list says.
  testing::FakeProvider fake;
  Account account;
};

// Builds the record in memory and doesn't write it to the vault. What `stored_registration` finds
// after a run was therefore stored by that run.
chatgpt::Registration registered(std::string client, std::string sub) {
  chatgpt::Registration r;
  r.client_id = std::move(client);
  r.sub = std::move(sub);
  r.email = "ana@example.com";
  r.plan_usage = true;
  return r;
}

TEST(CodeExchange, SignsInOverHttps) {
  // With TLS on, the account is given the fake's own CA, without which its certificate would have
  // no known issuer.
  Exchange x(njson::object(), true);
  ASSERT_EQ(x.fake.base().substr(0, 8), "https://");
  ASSERT_TRUE(x.run(x.inputs(), x.allow()).ok());
  EXPECT_EQ(chatgpt::chatgpt_status_snapshot(x.account.state, x.account.vault).state, ChatGptLoginState::connected);
  EXPECT_EQ(x.token_requests(), 1u);
}

TEST(CodeExchange, NewClientSignsInAndStoresEverything) {
  Exchange x;
  auto p = x.allow();
  // The consent started with the fallback client, so the callback has to carry a newly issued one;
  // that id, not the fallback, is what must be stored.
  ASSERT_TRUE(p.client_id);
  ASSERT_TRUE(x.run(x.inputs(), p).ok());
  auto reg = x.stored_registration();
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->client_id, *p.client_id);
  EXPECT_EQ(reg->sub, "user-1");
  EXPECT_EQ(reg->email, "ana@example.com");
  EXPECT_EQ(reg->plan, "plus");
  EXPECT_TRUE(reg->plan_usage);
  auto creds = json::read_text<chatgpt::Creds>(*x.account.secret("provider:chatgpt"));
  ASSERT_TRUE(creds.ok());
  // Both times are in milliseconds, so the difference is one hour.
  EXPECT_EQ(creds->expires_at, creds->issued_at + 3'600'000);
  EXPECT_EQ(chatgpt::chatgpt_status_snapshot(x.account.state, x.account.vault).state, ChatGptLoginState::connected);
  // The form: six pairs in order, the resource the built-in one.
  auto token = requests_to(x.fake, "/api/accounts/oauth/token").at(0);
  // Decoded to a list of pairs and not to a map, because the order is checked too; `pairs[5]`
  // below is then `resource`.
  auto pairs = util::form_decode(token["body"].get<std::string>()).value();
  std::vector<std::string> keys;
  for (auto& [k, v] : pairs) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"grant_type", "client_id", "code", "code_verifier", "redirect_uri",
                                            "resource"}));
  EXPECT_EQ(pairs[5].second, "https://chatgpt.com/backend-api/codex");
  EXPECT_EQ(token["headers"]["accept"], "application/json");
  // The credentials held in memory are marked as known as well, besides the copy in the vault.
  EXPECT_EQ(x.account.state.creds.known, true);
}

TEST(CodeExchange, RedirectErrorsFailBeforeAnyRequest) {
  LanguageScope en(UiLanguage::En);
  Exchange x;
  CallbackParams denied;
  denied.error = "access_denied";
  // A code is present too, which shows that the error is looked at first and the code isn't used.
  denied.code = "c";
  auto r = x.run(x.inputs(), denied);
  EXPECT_EQ(r.error().code, "unauthorized");
  EXPECT_EQ(r.error().message, "You didn't allow access on the OpenAI page. The connection wasn't made.");
  CallbackParams other;
  other.error = "server_error";
  other.error_description = "try later";
  r = x.run(x.inputs(), other);
  EXPECT_EQ(r.error().code, "provider");
  EXPECT_EQ(r.error().message, "OpenAI returned the error “server_error” while connecting. try later");
  // Without a description the message ends at the full stop, with no trailing space.
  other.error_description.reset();
  EXPECT_EQ(x.run(x.inputs(), other).error().message, "OpenAI returned the error “server_error” while connecting.");
  CallbackParams no_code;
  EXPECT_EQ(x.run(x.inputs(), no_code).error().message, "OpenAI didn't send the authorization code.");
  CallbackParams fallback;
  fallback.code = "c";
  // A code alone isn't enough: with no stored registration, a callback that names this client
  // counts as one without an issued client_id.
  fallback.client_id = "dynamic_agent_client";
  r = x.run(x.inputs(), fallback);
  EXPECT_EQ(r.error().code, "provider");
  EXPECT_EQ(r.error().message,
            "Registration with ChatGPT didn't finish (OpenAI didn't send the issued client_id). Try again.");
  // None of the runs above stored a client or asked for a token.
  EXPECT_FALSE(x.stored_registration());
  EXPECT_EQ(x.token_requests(), 0u);
}

TEST(CodeExchange, IssuedClientStaysStoredWhenTheTokenRequestFails) {
  // The consent works and the token endpoint answers 503, so the run stops between the two writes
  // of the registration.
  Exchange x({{"token_status", 503}, {"token_json", {{"detail", "down"}}}});
  auto p = x.allow();
  auto r = x.run(x.inputs(), p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(x.token_requests(), 1u);
  auto reg = x.stored_registration();
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->client_id, *p.client_id);
  // The client id is saved before the token request, when the account isn't known yet. The subject
  // comes from the identity token, so it is still empty here.
  EXPECT_FALSE(reg->sub);
}

TEST(CodeExchange, StoredClientIsSentAndAnotherClientRefused) {
  LanguageScope en(UiLanguage::En);
  Exchange x;
  auto p = x.allow("app_client_7");
  EXPECT_FALSE(p.client_id);  // a known client comes back without one
  // A callback without a client_id is fine when a registration exists: the stored client goes into
  // the token request.
  ASSERT_TRUE(x.run(x.inputs(registered("app_client_7", "user-1")), p).ok());
  // A second consent gives this run its own code, so the changed client_id is the one thing wrong
  // with it.
  auto q = x.allow("app_client_7");
  q.client_id = "app_client_8";
  auto r = x.run(x.inputs(registered("app_client_7", "user-1")), q);
  EXPECT_EQ(r.error().code, "unauthorized");
  EXPECT_EQ(r.error().message,
            "OpenAI returned a different client than the one saved for this account. The connection was rejected; "
            "try “Use another ChatGPT account”.");
}

TEST(CodeExchange, RefusedAnswers) {
  LanguageScope en(UiLanguage::En);
  struct Case {
    int status;
    njson body;
    std::string code, message;
  };
  // The error code may be the `error` text, `error.code` or a top-level `code`. A description is
  // added after "Details:", and invalid_grant also gets the hint to start again.
  const std::vector<Case> cases = {
      {400, {{"error", "invalid_grant"}, {"error_description", "used"}}, "unauthorized",
       "OpenAI refused to complete the connection (invalid_grant). The code expired or was already used; start "
       "connecting again. Details: used"},
      {400, {{"error", {{"code", "bad_thing"}, {"message", "explained"}}}}, "unauthorized",
       "OpenAI refused to complete the connection (bad_thing). Details: explained"},
      {401, {{"code", "top"}}, "unauthorized", "OpenAI refused to complete the connection (top)."},
  };
  for (const auto& c : cases) {
    Exchange x({{"token_status", c.status}, {"token_json", c.body}});
    auto r = x.run(x.inputs(), x.allow());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
  // No code, or a server error: the shared provider mapping.
  for (int status : {400, 502}) {
    // The body has a message but no code, so the run must give the same code and text as the
    // shared mapping does for this status and body.
    Exchange x({{"token_status", status}, {"token_json", {{"message", "no code here"}}}});
    auto r = x.run(x.inputs(), x.allow());
    // The fake writes JSON as Python does.
    auto mapped = provider_error_from_response("OpenAI", std::uint16_t(status), R"({"message": "no code here"})");
    EXPECT_EQ(r.error().code, mapped.code);
    EXPECT_EQ(r.error().message, mapped.message);
  }
  // `{1, 2}` becomes the JSON array [1,2]: readable JSON with status 200, yet not the object an
  // answer has to be.
  Exchange bad({{"token_status", 200}, {"token_json", {1, 2}}});
  EXPECT_EQ(bad.run(bad.inputs(), bad.allow()).error().message, "OpenAI sent an invalid authentication response.");
  // An access token doesn't make up for a missing id_token, since the account couldn't be checked.
  Exchange no_id({{"token_status", 200}, {"token_json", {{"access_token", "a"}}}});
  EXPECT_EQ(no_id.run(no_id.inputs(), no_id.allow()).error().message,
            "OpenAI didn't return a verifiable identity (id_token). Try connecting again.");
}

TEST(CodeExchange, AVerifierThatFailsTheChallengeIsRefused) {
  LanguageScope en(UiLanguage::En);
  Exchange x;
  // The challenge is made from the verifier plus "x", while `inputs` sends `kVerifier`. The fake
  // sees the mismatch and answers invalid_grant, and no credentials are stored.
  auto p = x.allow(std::string(chatgpt::kFallbackClientId), "n-1", kVerifier + "x");
  auto r = x.run(x.inputs(), p);
  EXPECT_EQ(r.error().code, "unauthorized");
  EXPECT_NE(r.error().message.find("(invalid_grant)"), std::string::npos) << r.error().message;
  EXPECT_FALSE(x.account.secret("provider:chatgpt"));
}

TEST(CodeExchange, AnotherAccountRefusedUnlessNewAccount) {
  LanguageScope en(UiLanguage::En);
  // The fake signs in user-2 while the registration passed in belongs to user-1.
  Exchange x({{"sub", "user-2"}});
  auto r = x.run(x.inputs(registered("app_client_7", "user-1")), x.allow("app_client_7"));
  EXPECT_EQ(r.error().message,
            "You chose a different ChatGPT account than the one connected before. For another account, use “Use another "
            "ChatGPT account”.");
  EXPECT_FALSE(x.account.secret("provider:chatgpt"));
  // The refusal comes before the writes: neither the tokens nor a registration for user-2 reach
  // the vault.
  EXPECT_EQ(x.stored_registration(), std::nullopt);
  auto in = x.inputs(std::nullopt, ChatGptLoginMode::new_account);
  // The old subject is still passed in, so it is the mode that lifts the account rule and not a
  // missing subject to compare with.
  in.stored_sub = "user-1";
  ASSERT_TRUE(x.run(in, x.allow()).ok());
  EXPECT_EQ(x.stored_registration()->sub, "user-2");
}

TEST(CodeExchange, ScopesDecidePlanUsageAndTokens) {
  LanguageScope en(UiLanguage::En);
  {
    // Scopes are split at any run of spaces or tabs and compared as whole words:
    // "chatgpt.tokens.use.directly" merely starts like the plan scope and doesn't count. Without
    // that scope, missing tokens are no error.
    Exchange x({{"scope", "  openid\t chatgpt.tokens.use.directly  "}, {"tokens", false}});
    // Left over from an earlier sign-in; a run that brings no tokens has to remove it, not keep
    // it.
    x.account.put("provider:chatgpt", "old");
    ASSERT_TRUE(x.run(x.inputs(), x.allow()).ok());
    EXPECT_FALSE(x.account.secret("provider:chatgpt"));
    EXPECT_FALSE(x.stored_registration()->plan_usage);
    auto s = chatgpt::chatgpt_status_snapshot(x.account.state, x.account.vault);
    EXPECT_EQ(s.state, ChatGptLoginState::signed_out);
    // Signed out but still registered: the identity was accepted and the client kept, though there
    // are no credentials.
    EXPECT_TRUE(s.has_registration);
  }
  {
    // Here the default scopes grant plan usage, so an answer without tokens is an error.
    Exchange x({{"tokens", false}});
    EXPECT_EQ(x.run(x.inputs(), x.allow()).error().message,
              "OpenAI didn't return the access tokens. Try connecting again.");
  }
  {
    // Tokens without the plan scope are stored, but the state is `not_enabled`. The double space
    // yields no empty scope in the list.
    Exchange x({{"scope", "openid  email"}});
    ASSERT_TRUE(x.run(x.inputs(), x.allow()).ok());
    auto creds = json::read_text<chatgpt::Creds>(*x.account.secret("provider:chatgpt")).value();
    EXPECT_EQ(creds.scopes, (std::vector<std::string>{"openid", "email"}));
    EXPECT_EQ(chatgpt::chatgpt_status_snapshot(x.account.state, x.account.vault).state, ChatGptLoginState::not_enabled);
  }
}

TEST(CodeExchange, LifetimeAndEarliestRefreshOfTheAnswer) {
  {
    // A null lifetime falls back to one hour. The time text carries an offset, and 02:00 at +02:00
    // is midnight UTC, which is the expected value in milliseconds.
    Exchange x({{"expires_in", nullptr}, {"earliest_refresh_at", "2026-01-01T02:00:00+02:00"}});
    ASSERT_TRUE(x.run(x.inputs(), x.allow()).ok());
    auto creds = json::read_text<chatgpt::Creds>(*x.account.secret("provider:chatgpt")).value();
    EXPECT_EQ(creds.expires_at - creds.issued_at, 3'600'000);
    EXPECT_EQ(creds.earliest_refresh_at, 1767225600000);
  }
  {
    // Turning this many seconds into milliseconds would overflow, so the expiry stops at the
    // largest 64-bit value. A fractional earliest refresh is dropped without failing the sign-in.
    Exchange x({{"expires_in", 9'223'372'036'854'775'807}, {"earliest_refresh_at", 1.5}});
    ASSERT_TRUE(x.run(x.inputs(), x.allow()).ok());
    auto creds = json::read_text<chatgpt::Creds>(*x.account.secret("provider:chatgpt")).value();
    EXPECT_EQ(creds.expires_at, std::numeric_limits<std::int64_t>::max());
    EXPECT_FALSE(creds.earliest_refresh_at);
  }
}

}  // namespace
}  // namespace corvane::chatgpt_test
