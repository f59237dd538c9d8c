// The stored account: record reading and writing, the credential cache, the
// status snapshot, the session check, the host id, the key filter, the model
// cache and the value readers.
#include "providers/chatgpt/store.hpp"

#include "chatgpt_signin/world.hpp"
#include "providers/chatgpt/state.hpp"

namespace corvane::chatgpt_test {
namespace {

using chatgpt::Creds;
using chatgpt::Registration;

// Complete credentials with small times that are easy to follow: issued at 1000 ms and expiring at
// 5000 ms. `earliest_refresh_at` is an explicit null, which is accepted.
const char* const kCreds =
    R"({"access_token":"a","refresh_token":"r","expires_at":5000,"scopes":["chatgpt.tokens.use.direct"],"issued_at":1000,"earliest_refresh_at":null})";

TEST(ChatgptValues, TimestampMillisRead) {
  struct Case {
    njson v;
    std::optional<std::int64_t> ms;
  };
  // Text is read as a date with an offset, and digits past the milliseconds are cut off:
  // `.1234567` gives 123. Integers below 100,000,000,000 are seconds and are multiplied by 1000,
  // while from that value on they are taken as milliseconds already. Fractions, impossible dates,
  // other JSON types and an unsigned value too large for 64 signed bits give nothing. The smallest
  // signed value stays at the minimum instead of wrapping.
  const std::vector<Case> cases = {
      {"2026-01-01T02:00:00.123+02:00", 1767225600123},
      {"2026-01-01T00:00:00.1234567Z", 1767225600123},
      {"2026-01-01t00:00:00z", 1767225600000},
      {1767225600, 1767225600000},
      {1767225600000, 1767225600000},
      {99'999'999'999, 99'999'999'999'000},
      {100'000'000'000, 100'000'000'000},
      {-5, -5000},
      {1.5, std::nullopt},
      {"tomorrow", std::nullopt},
      {"2026-02-30T00:00:00Z", std::nullopt},
      {nullptr, std::nullopt},
      {true, std::nullopt},
      {njson::array(), std::nullopt},
      {std::uint64_t(18446744073709551615ull), std::nullopt},
      {-9'223'372'036'854'775'807 - 1, std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(chatgpt::timestamp_millis_read(c.v), c.ms) << c.v.dump();
}

TEST(ChatgptValues, ScopeWordsSplitAtUnicodeWhiteSpace) {
  // The no-break space U+00A0 and the ideographic space U+3000 separate words just as blanks and
  // tabs do. Runs of white space and the blanks at either end produce no empty words.
  EXPECT_EQ(chatgpt::scope_words_collect("  openid\t\temail  x\u00a0y\u3000z "),
            (std::vector<std::string>{"openid", "email", "x", "y", "z"}));
  EXPECT_TRUE(chatgpt::scope_words_collect(" \t").empty());
}

TEST(ChatgptValues, SecondsAndSumsSaturate) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // A tenth of the maximum times 1000 would be 100 times too large, so the result stops at the
  // limit. The negative case stops at the minimum in the same way, where plain signed arithmetic
  // would overflow.
  EXPECT_EQ(chatgpt::seconds_to_ms(kMax / 10), kMax);
  EXPECT_EQ(chatgpt::seconds_to_ms(-kMax / 10), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(chatgpt::saturating_add(kMax, 1), kMax);
  EXPECT_EQ(chatgpt::saturating_add(5, -7), -2);
}

TEST(ChatgptRecords, ReadingAndWritingRules) {
  // `earliest_refresh_at` may be absent. The next two reads show that `scopes` may not, and that a
  // null isn't taken for a string.
  auto creds = json::read_text<Creds>(
      R"({"access_token":"a","refresh_token":"r","expires_at":1,"scopes":[],"issued_at":0})");
  ASSERT_TRUE(creds.ok());
  EXPECT_FALSE(creds->earliest_refresh_at);
  EXPECT_FALSE(json::read_text<Creds>(R"({"access_token":"a","refresh_token":"r","expires_at":1,"issued_at":0})").ok());
  EXPECT_FALSE(json::read_text<Creds>(
                   R"({"access_token":null,"refresh_token":"r","expires_at":1,"scopes":[],"issued_at":0})")
                   .ok());
  // Unknown keys are skipped, and a missing `plan_usage` means false. An explicit null for it, or
  // a key given twice, makes the whole record unreadable.
  auto reg = json::read_text<Registration>(R"({"client_id":"c","extra":1})");
  ASSERT_TRUE(reg.ok());
  EXPECT_FALSE(reg->plan_usage);
  EXPECT_FALSE(json::read_text<Registration>(R"({"client_id":"c","plan_usage":null})").ok());
  EXPECT_FALSE(json::read_text<Registration>(R"({"client_id":"c","client_id":"d"})").ok());
  Registration only;
  only.client_id = "app_1";
  // Writing puts out each field in a fixed order, with null for the ones not set, so the stored
  // text can be compared as a string.
  EXPECT_EQ(json::to_text(only),
            R"({"client_id":"app_1","sub":null,"email":null,"plan":null,"plan_usage":false,"reconnect":null})");
}

TEST(ChatgptStore, UnreadableCredentialsCountAsNoneAndAreCached) {
  Account a;
  a.put("provider:chatgpt", R"({"access_token":"a"})");
  // A record that can't be read isn't an error for the caller: the load succeeds and holds no
  // credentials. This answer is cached like any other.
  auto loaded = chatgpt::chatgpt_creds_load(a.state, a.vault);
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded.value());
  // Known now: a later vault change is not read again.
  a.put("provider:chatgpt", kCreds);
  EXPECT_FALSE(chatgpt::chatgpt_creds_load(a.state, a.vault).value());
  // The cache belongs to the account's state, so a second account is needed to read the vault
  // afresh.
  Account b;
  b.put("provider:chatgpt", kCreds);
  ASSERT_TRUE(chatgpt::chatgpt_creds_load(b.state, b.vault).value());
  // Writing nothing deletes the vault entry and updates the cache in one call, so the load below
  // can't return the old credentials.
  ASSERT_TRUE(chatgpt::chatgpt_creds_write(b.state, b.vault, std::nullopt).ok());
  EXPECT_FALSE(b.secret("provider:chatgpt"));
  EXPECT_FALSE(chatgpt::chatgpt_creds_load(b.state, b.vault).value());
}

TEST(ChatgptStore, CacheIsUpdatedEvenWhenTheVaultWriteFails) {
  Account a;
  // The store is told to fail its writes, so the credentials can't have reached the vault and the
  // load below must get them from the cache. After a failed write the running program can
  // therefore go on with the new tokens.
  a.store->fail(MemorySecretStore::Op::set, "", 5);
  auto creds = json::read_text<Creds>(kCreds).value();
  EXPECT_FALSE(chatgpt::chatgpt_creds_write(a.state, a.vault, creds).ok());
  EXPECT_EQ(chatgpt::chatgpt_creds_load(a.state, a.vault).value(), creds);
}

// One row of the status table. `shown_message` is what the interface gets, which can come from the
// registration and not from `message`, and `expiries` tells whether both expiry times are present.
struct StatusCase {
  const char* name;
  const char* registration;  // nullptr: none stored
  const char* creds;
  const char* message;
  bool pending;
  ChatGptLoginState state;
  std::optional<std::string> shown_message;
  bool expiries;
};

TEST(ChatgptStore, StatusSnapshotStates) {
  const char* const direct = R"({"client_id":"c","sub":"s","email":"ana@example.com","plan":"plus","plan_usage":true})";
  const char* const no_plan = R"({"client_id":"c","plan_usage":false})";
  const char* const reconnect = R"({"client_id":"c","plan_usage":true,"reconnect":"Sign in again."})";
  // Both records are needed for a connection: a registration alone, or credentials beside an
  // unreadable registration, count as signed out. A pending attempt hides an existing connection.
  // A reconnect text in the registration is shown as the message unless a message is set, which
  // then takes its place. Expiry times appear for `connected` and `not_enabled`, not while
  // reconnecting or pending.
  const std::vector<StatusCase> cases = {
      {"nothing", nullptr, nullptr, nullptr, false, ChatGptLoginState::signed_out, std::nullopt, false},
      {"registration only", direct, nullptr, nullptr, false, ChatGptLoginState::signed_out, std::nullopt, false},
      {"connected", direct, kCreds, nullptr, false, ChatGptLoginState::connected, std::nullopt, true},
      {"not enabled", no_plan, kCreds, nullptr, false, ChatGptLoginState::not_enabled, std::nullopt, true},
      {"reconnect", reconnect, kCreds, nullptr, false, ChatGptLoginState::reconnect_required, "Sign in again.", false},
      {"message wins", reconnect, kCreds, "Note.", false, ChatGptLoginState::reconnect_required, "Note.", false},
      {"pending", direct, kCreds, nullptr, true, ChatGptLoginState::pending, std::nullopt, false},
      {"unreadable registration", R"({"client_id":"c","plan_usage":null})", kCreds, nullptr, false,
       ChatGptLoginState::signed_out, std::nullopt, false},
  };
  for (const auto& c : cases) {
    Account a;
    if (c.registration) a.put("chatgpt:registration", c.registration);
    if (c.creds) a.put("provider:chatgpt", c.creds);
    if (c.message) chatgpt::chatgpt_message_set(a.state, std::string(c.message));
    // Set directly, without a running sign-in, because the snapshot looks only at the record and
    // not at a server behind it.
    if (c.pending) a.state.pending = PendingSignIn{"https://auth.test/authorize?x=1", {}, 1};
    const ChatGptStatus s = chatgpt::chatgpt_status_snapshot(a.state, a.vault);
    EXPECT_EQ(s.state, c.state) << c.name;
    // The state object's own view must agree with the snapshot just taken. The snapshot comes
    // first, as it is the call that is given the vault.
    EXPECT_EQ(a.state.state(), c.state) << c.name;
    EXPECT_EQ(s.message, c.shown_message) << c.name;
    EXPECT_EQ(s.session_expires_at.has_value(), c.expiries) << c.name;
    if (c.expiries) {
      // The session lasts 30 days from its issue: 30 × 86,400,000 = 2,592,000,000 ms, so
      // credentials issued at 1000 end at 2,592,001,000. The access token's own expiry is passed
      // on unchanged.
      EXPECT_EQ(*s.session_expires_at, 1000 + 2'592'000'000) << c.name;
      EXPECT_EQ(*s.access_expires_at, 5000) << c.name;
    }
    EXPECT_EQ(s.login_url.has_value(), c.pending) << c.name;
    EXPECT_EQ(s.usage_url, "https://chatgpt.com/settings/usage");
    EXPECT_EQ(s.usage_url.size(), 34u);
  }
}

TEST(ChatgptStore, RequireSession) {
  LanguageScope en(UiLanguage::En);
  struct Case {
    const char* registration;
    const char* creds;
    bool pending;
    std::string expected;  // "ok" or the message
  };
  // A usable session stays usable while another sign-in is pending. If the plan isn't enabled, a
  // pending attempt changes the answer from the missing permission to not being connected. A
  // reconnect text in the registration wins over credentials that are still stored, and its own
  // wording isn't repeated in the error.
  const std::vector<Case> cases = {
      {R"({"client_id":"c","plan_usage":true})", kCreds, false, "ok"},
      {R"({"client_id":"c","plan_usage":false})", kCreds, false,
       "The ChatGPT account is connected, but without permission to use the plan. Turn it on in Cloud providers → "
       "ChatGPT."},
      {R"({"client_id":"c","plan_usage":true,"reconnect":"x"})", kCreds, false,
       "The ChatGPT session expired or was revoked. Reconnect in Cloud providers → ChatGPT."},
      {R"({"client_id":"c","plan_usage":true})", nullptr, false,
       "You're not connected to ChatGPT. Connect in Cloud providers → ChatGPT."},
      {R"({"client_id":"c","plan_usage":true})", kCreds, true, "ok"},
      {R"({"client_id":"c","plan_usage":false})", kCreds, true,
       "You're not connected to ChatGPT. Connect in Cloud providers → ChatGPT."},
  };
  for (const auto& c : cases) {
    Account a;
    a.put("chatgpt:registration", c.registration);
    if (c.creds) a.put("provider:chatgpt", c.creds);
    if (c.pending) a.state.pending = PendingSignIn{"u", {}, 1};
    auto r = chatgpt::chatgpt_require_session(a.state, a.vault);
    if (c.expected == "ok") {
      EXPECT_TRUE(r.ok()) << c.registration;
    } else {
      ASSERT_FALSE(r.ok()) << c.registration;
      // The refusals share one code, so the message alone tells the reasons apart.
      EXPECT_EQ(r.error().code, "missing_key");
      EXPECT_EQ(r.error().message, c.expected);
    }
  }
}

TEST(ChatgptStore, HostIdMadeOnceAndKept) {
  Account a;
  auto first = chatgpt::chatgpt_host_id(a.vault);
  ASSERT_TRUE(first.ok());
  // The prefix `urn:uuid:` has 9 characters and a UUID in its usual form has 36, which makes 45.
  EXPECT_EQ(first->size(), 45u);
  EXPECT_TRUE(first->starts_with("urn:uuid:"));
  EXPECT_EQ(chatgpt::chatgpt_host_id(a.vault).value(), *first);
  // A stored value is judged by its prefix alone, so even the bare prefix is kept. The comparison
  // is case-sensitive: the upper-case form is replaced by a new id, which is also written back to
  // the vault.
  a.put("chatgpt:host_id", "urn:uuid:");
  EXPECT_EQ(chatgpt::chatgpt_host_id(a.vault).value(), "urn:uuid:");
  a.put("chatgpt:host_id", "URN:UUID:abc");
  auto replaced = chatgpt::chatgpt_host_id(a.vault).value();
  EXPECT_TRUE(replaced.starts_with("urn:uuid:"));
  EXPECT_EQ(a.secret("chatgpt:host_id"), replaced);
}

TEST(ChatgptStore, AuthConfigDropsTrailingSlashes) {
  ProviderContext ctx;
  // Both trailing slashes must go, since paths that begin with a slash are appended to this base.
  // The override covers the authorization server and leaves the API base at its default.
  ctx.base_overrides = {{"chatgpt_auth", "http://127.0.0.1:5//"}};
  auto config = chatgpt::chatgpt_auth_config(ctx);
  EXPECT_EQ(config.auth_base, "http://127.0.0.1:5");
  EXPECT_EQ(config.api_base, "https://chatgpt.com/backend-api/codex");
}

TEST(ChatgptStore, KeyFilter) {
  // True means the key may pass. The second argument lists keys to hold back, and it affects just
  // the keys named in it.
  EXPECT_TRUE(chatgpt::chatgpt_key_filter("provider:twilio_auth_token", {}));
  EXPECT_FALSE(chatgpt::chatgpt_key_filter("provider:twilio_auth_token", {"provider:twilio_auth_token"}));
  EXPECT_TRUE(chatgpt::chatgpt_key_filter("provider:openai", {"provider:twilio_auth_token"}));
  // The account's own three entries are held back even when the list is empty, so a caller can't
  // let them through by forgetting to name them.
  for (const char* k : {"chatgpt:host_id", "chatgpt:registration", "provider:chatgpt"}) {
    EXPECT_FALSE(chatgpt::chatgpt_key_filter(k, {}));
  }
}

TEST(ChatgptStore, ModelCacheEffort) {
  Account a;
  EXPECT_FALSE(chatgpt::chatgpt_model_cache_effort(a.state, "m"));
  // The result has two levels. An empty outer value means the cache doesn't know the model, or
  // that there is no cache. An empty inner value means the model is known but has no effort to
  // offer, as with `u`, which lists just `ultra`. For `m` the answer is `low`, although `high`
  // comes first in the list.
  a.state.set_model_cache(ChatGptModelCache{"c", 1, {{"m", "M", {"high", "low"}}, {"u", "U", {"ultra"}}}});
  EXPECT_EQ(chatgpt::chatgpt_model_cache_effort(a.state, "m"), std::optional<std::string>("low"));
  auto ultra = chatgpt::chatgpt_model_cache_effort(a.state, "u");
  ASSERT_TRUE(ultra);
  EXPECT_FALSE(*ultra);
  EXPECT_FALSE(chatgpt::chatgpt_model_cache_effort(a.state, "x"));
  chatgpt::chatgpt_model_cache_clear(a.state);
  EXPECT_FALSE(a.state.model_cache());
}

TEST(ChatgptStore, MarkReconnectKeepsTheRegistrationAndNotifies) {
  Account a;
  a.put("chatgpt:registration", R"({"client_id":"c","email":"e","plan_usage":true})");
  a.put("provider:chatgpt", kCreds);
  int calls = 0;
  chatgpt::chatgpt_listener_set(a.state, [&] { ++calls; });
  // The credentials are removed and the reason is stored in the registration, so it is there after
  // a restart too. The e-mail and `plan_usage` survive, but the client id is emptied, and the next
  // start then treats the account as having no registered client.
  chatgpt::chatgpt_mark_reconnect(a.state, a.vault, "Why.", true);
  // Two vault entries change, yet the listener hears of it once.
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(a.secret("provider:chatgpt"));
  EXPECT_EQ(*a.secret("chatgpt:registration"),
            R"({"client_id":"","sub":null,"email":"e","plan":null,"plan_usage":true,"reconnect":"Why."})");
}

TEST(ChatgptState, CancelAndNotify) {
  LanguageScope en(UiLanguage::En);
  Account a;
  int calls = 0;
  chatgpt::chatgpt_status_notify(a.state);  // no listener: nothing
  chatgpt::chatgpt_listener_set(a.state, [&] {
    // Called with no lock held: the status may be read inside.
    (void)chatgpt::chatgpt_status_snapshot(a.state, a.vault);
    ++calls;
  });
  chatgpt::chatgpt_message_set(a.state, std::string("kept"));
  // With nothing pending the cancel returns false, sends no notification and leaves the message
  // alone, so repeating it can't wipe out a text the user still needs to see.
  EXPECT_FALSE(chatgpt::chatgpt_pending_cancel(a.state));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(a.state.message, "kept");
  runtime::CancelToken token;
  // The pending record gets a copy of the token, and both copies share one cancelled flag. That is
  // how a cancel made through the record reaches the task that holds the other copy.
  a.state.pending = PendingSignIn{"u", token, 3};
  EXPECT_TRUE(chatgpt::chatgpt_pending_cancel(a.state));
  EXPECT_TRUE(token.is_cancelled());
  // Cancelling the token, setting the message and clearing the record make up one change, reported
  // to the listener once.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(a.state.message, "Connection cancelled.");
  EXPECT_FALSE(a.state.pending);
}

}  // namespace
}  // namespace corvane::chatgpt_test
