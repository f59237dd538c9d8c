// The account's language model against the fake: the model and effort it
// picks, the request it sends, the refusals it sends again once (tools in
// the input, no effort, a refreshed session) and the ones it reports, and
// failures inside the stream.
#include "providers/chatgpt/llm.hpp"

#include <cstdlib>

#include "chatgpt_subscription/subscription.hpp"
#include "providers/factories.hpp"
#include "providers/hub.hpp"

namespace corvane::chatgpt_test {
namespace {

using Lines = std::vector<std::string>;

// The model is passed on as given, blank included, since blank is a case under test. The optional
// tool has the smallest schema, a bare object type.
ChatRequest ask(std::string model, std::string text, bool with_tool = false) {
  ChatRequest r;
  r.model = std::move(model);
  r.messages = {{ChatRole::user, std::move(text), {}, {}, {}}};
  if (with_tool) r.tools = {LlmTool{"lookup", "Looks a word up.", njson{{"type", "object"}}}};
  return r;
}

// The call's answer: its refusal, or every item of its stream.
Async<Lines> answer_of(chatgpt::ChatGptAuthConfig cfg, std::shared_ptr<ChatGptAuthState> st, ChatRequest r) {
  // The parameters are taken by value and so live in the coroutine's frame. The slow-list test
  // spawns this call with temporaries that are gone long before it ends.
  auto stream = co_await chatgpt::chatgpt_llm_stream(std::move(cfg), std::move(st), std::move(r));
  // A refusal arrives as a failed result before there is a stream. The "refused: " prefix keeps it
  // apart from an "error: " line, which is a failure item read from a running stream.
  if (!stream) co_return Lines{"refused: " + stream.error().text()};
  Lines out;
  while (auto item = co_await stream->recv()) out.push_back(item_line(*item));
  co_return out;
}
// Blocks the test's thread until the stream is read to its end, so the fake's record can be
// checked right after. A test that must move the clock during the call has to spawn answer_of
// instead.
Lines answer(Subscription& s, ChatRequest request) {
  return s.account.rt.block_on(answer_of(s.config(), s.st, std::move(request)));
}

njson error_answer(int status, std::string code, std::optional<std::string> param = std::nullopt,
                   std::string message = "refused", njson headers = njson::object()) {
  // Without a param the key is still sent, with a null value, so the code under test also meets a
  // param that is present but not a string.
  njson error{{"message", message}, {"code", code}, {"param", param ? njson(*param) : njson()}};
  // One scripted answer of the fake. The tests put these in the "answers" list, and requests to
  // /responses use them up in order.
  return {{"status", status}, {"json", {{"error", error}}}, {"headers", headers}};
}

TEST(ChatgptLlm, TheFirstListedModelItsLowestEffortAndTheRequest) {
  Subscription s;
  // A model of only blanks counts as none chosen, so the first model of the account's list is
  // used, with its lowest effort.
  const Lines got = answer(s, ask("  \t", "salut"));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "done: stop 11/6");
  auto sent = s.sent("/responses");
  ASSERT_EQ(sent.size(), 1u);
  // The body is compared as text, so an added field, a changed default or another key order fails
  // here. The tests below look at single fields instead.
  EXPECT_EQ(sent[0]["body"],
            R"({"include":["reasoning.encrypted_content"],"input":[{"content":"salut","role":"user","type":"message"}],)"
            R"("model":"gpt-6-terra","reasoning":{"effort":"low"},"store":false,"stream":true})");
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer at-1");
  EXPECT_EQ(sent[0]["headers"]["accept"], "text/event-stream");
  // The list was fetched once, for the model and its effort.
  EXPECT_EQ(s.sent("/models").size(), 1u);
}

TEST(ChatgptLlm, OverHttpsWithADueToken) {
  Subscription s(njson::object(), njson::object(), true, true);
  // This expiry is close enough for the token to count as due. It is refreshed before the request
  // goes out, so /responses sees at-r1 at once and no 401 is needed.
  s.store_token("at-1", 179'999);
  EXPECT_EQ(answer(s, ask("", "salut")).back(), "done: stop 11/6");
  EXPECT_EQ(s.sent("/api/accounts/oauth/token").size(), 1u);
  EXPECT_EQ(s.sent("/responses")[0]["headers"]["authorization"], "Bearer at-r1");
}

TEST(ChatgptLlm, TheFiveSecondsForReal) {
  // The list stalls past the effort's limit on the system clock.
  Subscription s({{"models_stall_ms", 8000}}, njson::object(), false);
  // The name is matched by the rule for names, so the call still has an effort to send once it
  // stops waiting for the list.
  EXPECT_EQ(answer(s, ask("gpt-5-x", "salut")).back(), "done: stop 11/6");
  auto sent = s.sent("/responses");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["json"]["reasoning"], (njson{{"effort", "minimal"}}));
  const auto list = s.sent("/models");
  ASSERT_EQ(list.size(), 1u);
  // Both stamps come from the fake's own monotonic clock, in nanoseconds. Their difference divided
  // by a million is the wait in milliseconds between the list request and the real one.
  const auto waited_ms = (sent[0]["mono_ns"].get<std::int64_t>() - list[0]["mono_ns"].get<std::int64_t>()) / 1'000'000;
  // The limit is five seconds; 100 ms are left for the time the two requests take to arrive. There
  // is no upper bound, so a slow machine does not fail the test.
  EXPECT_GE(waited_ms, 4900);
}

TEST(ChatgptLlm, EffortFromTheCacheElseTheNameRule) {
  // The three calls share one account state and the clock is not moved, so the list fetched by the
  // first call is still young for the other two.
  Subscription s;
  (void)answer(s, ask("gpt-6-luna-mini", "a"));  // listed: its lowest level "none"
  (void)answer(s, ask("gpt-5-unlisted", "b"));   // not listed: the name rule's "minimal"
  (void)answer(s, ask("other", "c"));            // neither: no effort
  auto sent = s.sent("/responses");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["json"]["reasoning"], (njson{{"effort", "none"}}));
  EXPECT_EQ(sent[1]["json"]["reasoning"], (njson{{"effort", "minimal"}}));
  EXPECT_FALSE(sent[2]["json"].contains("reasoning"));
  // The include field asks for reasoning content, so it goes away together with the effort.
  EXPECT_FALSE(sent[2]["json"].contains("include"));
  // A model missing from the list is sent under its own name and is not replaced by a listed one.
  EXPECT_EQ(sent[1]["json"]["model"], "gpt-5-unlisted");
  // The unlisted ones looked again, and the young cache answered.
  EXPECT_EQ(s.sent("/models").size(), 1u);
}

TEST(ChatgptLlm, ASlowListIsLeftAfterFiveSeconds) {
  Subscription s({{"models_stall_ms", 60'000}});
  // Spawned, not blocked on: the call can't get past the stalled list until this thread moves the
  // manual clock.
  auto call = s.account.rt.spawn(answer_of(s.config(), s.st, ask("gpt-5", "x")));
  ASSERT_TRUE(s.fake.wait_for([](const njson& l) { return l.value("path", "") == "/models"; }));
  // The HTTP limit of the list (15 s) and the effort's 5 s are armed.
  ASSERT_TRUE(s.clock.wait_pending(2));
  // Both timers must be armed before this step. A timer armed afterwards would count its five
  // seconds from the new time and, with no further advance, would not fire. Five seconds reach the
  // effort's limit but not the 15 of the HTTP request.
  s.clock.advance(std::chrono::seconds(5));
  ASSERT_TRUE(s.fake.wait_for([](const njson& l) { return l.value("path", "") == "/responses"; }));
  EXPECT_EQ(call.wait().back(), "done: stop 11/6");
  auto sent = s.sent("/responses");
  EXPECT_EQ(sent[0]["json"]["reasoning"], (njson{{"effort", "minimal"}}));
  // The abandoned list leaves no cache entry, not even an empty one that would pass for a list
  // without models.
  EXPECT_FALSE(s.st->model_cache());
}

TEST(ChatgptLlm, RefusalsSentAgainOnceEach) {
  LanguageScope en(UiLanguage::En);
  {
    // Tools refused, then the effort, then the session: four requests, the last one final.
    Subscription s({{"answers", njson::array({error_answer(400, "subscription_sharing_unsupported_capability", "tools"),
                                              error_answer(400, "unsupported_parameter", "reasoning.effort"),
                                              error_answer(401, "token_revoked"),
                                              error_answer(401, "token_revoked")})}});
    // Every kind of refusal has its own single retry, and the changes add up: the first resend
    // moves the tools, the second drops the effort, the third brings a new token. The fourth
    // refusal finds its retry already used and is reported.
    const Lines got = answer(s, ask("gpt-6-terra", "call x", true));
    EXPECT_EQ(got, Lines{"refused: [unauthorized] OpenAI didn't accept the ChatGPT session (401). Reconnect with "
                         "ChatGPT in Cloud providers. Details: refused"});
    auto sent = s.sent("/responses");
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_TRUE(sent[0]["json"].contains("tools"));
    // On the resend the tools travel as the first item of the input, under the developer role, and
    // the top-level tools field is gone.
    EXPECT_EQ(sent[1]["json"]["input"][0]["type"], "additional_tools");
    EXPECT_EQ(sent[1]["json"]["input"][0]["role"], "developer");
    EXPECT_FALSE(sent[1]["json"].contains("tools"));
    EXPECT_TRUE(sent[1]["json"].contains("reasoning"));
    EXPECT_FALSE(sent[2]["json"].contains("reasoning"));
    EXPECT_FALSE(sent[2]["json"].contains("include"));
    // Dropping the effort reuses the same token; it is the 401 that causes the refresh seen in the
    // next request.
    EXPECT_EQ(sent[2]["headers"]["authorization"], "Bearer at-1");
    EXPECT_EQ(sent[3]["headers"]["authorization"], "Bearer at-r1");
    // The second 401 did not ask for another token, so a session that stays refused can't loop.
    EXPECT_EQ(s.sent("/api/accounts/oauth/token").size(), 1u);
  }
  {
    // The same tools refusal twice: the capability text; without tools no retry.
    const njson tools = error_answer(400, "subscription_sharing_unsupported_capability", "tools");
    // Three equal answers: the first call uses two, its request and one resend, and the third is
    // left for the call without tools.
    Subscription s({{"answers", njson::array({tools, tools, tools})}});
    EXPECT_EQ(answer(s, ask("other", "call x", true)),
              Lines{"refused: [provider] The ChatGPT plan doesn't support “tools” in this request. Choose another "
                    "model for “Thinks” or use an OpenAI API key."});
    EXPECT_EQ(s.sent("/responses").size(), 2u);
    (void)answer(s, ask("other", "y"));
    // 2 + 1 = 3: with no tools to move, the same refusal is reported at once.
    EXPECT_EQ(s.sent("/responses").size(), 3u);
  }
  {
    // A message naming the reasoning, twice: sent once more, then reported.
    const njson r = error_answer(400, "bad", std::nullopt, "reasoning is off");
    // The param is null and the code is not a known one, so the word in the message is what marks
    // this as a refusal of the effort.
    Subscription s({{"answers", njson::array({r, r})}});
    // The first 19 characters are "refused: [provider]"; the rest of the text is not checked here.
    EXPECT_EQ(answer(s, ask("gpt-6-terra", "x"))[0].substr(0, 19), "refused: [provider]");
    EXPECT_EQ(s.sent("/responses").size(), 2u);
  }
}

TEST(ChatgptLlm, ReportedRefusals) {
  LanguageScope en(UiLanguage::En);
  // The reset time below is written in the machine's zone, so it is fixed to UTC before any
  // message is formed. It stays set after this test.
  setenv("TZ", "UTC", 1);
  tzset();
  {
    Subscription s({{"answers", njson::array({error_answer(401, "subscription_sharing_invalid_user", std::nullopt,
                                                           "no", {{"x-request-id", "req-42"}})})}});
    EXPECT_EQ(answer(s, ask("gpt-6-terra", "x")),
              Lines{"refused: [unauthorized] OpenAI couldn't validate the connected ChatGPT account. Reconnect with "
                    "ChatGPT in Cloud providers. (request req-42)"});
    // A 401 with this code is about the account, not the token, so no refresh is tried and the
    // first answer is reported.
    EXPECT_TRUE(s.sent("/api/accounts/oauth/token").empty());
  }
  {
    // 2026-01-01T00:00:00Z + 120 s.
    Subscription s({{"answers", njson::array({error_answer(429, "subscription_sharing_usage_limit_exceeded",
                                                           std::nullopt, "limit", {{"retry-after", "120"}})})}});
    // The retry-after header passes from the HTTP answer into the text: midnight plus 120 seconds
    // reads 00:02.
    EXPECT_EQ(answer(s, ask("gpt-6-terra", "x")),
              Lines{"refused: [provider] You've reached the ChatGPT plan usage limit (the plan's or the one set for "
                    "Corvane). The limit resets at 00:02. See and manage usage in ChatGPT → Settings → Usage "
                    "(chatgpt.com/settings/usage). If the agent has “Local fallback”, it continues on the local LLM."});
    // A used-up plan is not asked again; the limit is reported after one request.
    EXPECT_EQ(s.sent("/responses").size(), 1u);
  }
  {
    // A header value outside visible ASCII is not used.
    Subscription s({{"answers", njson::array({error_answer(503, "x", std::nullopt, "busy",
                                                           {{"x-request-id", "r\u00e9q"}})})}});
    // The id holds an accented letter, so the message ends without its "(request ...)" part. The
    // refusal itself is reported as usual.
    EXPECT_EQ(answer(s, ask("gpt-6-terra", "x")),
              Lines{"refused: [provider] Using the ChatGPT plan isn't available right now (503). Try again shortly. "
                    "Details: busy"});
  }
}

TEST(ChatgptLlm, FailuresInsideTheStream) {
  LanguageScope en(UiLanguage::En);
  {
    Subscription s({{"failed", {{"code", "subscription_sharing_route_not_supported"}, {"message", "m"}}}});
    // The failure comes after some text was delivered. That text stays, the error is the last
    // item, and no "done" line follows.
    const Lines got = answer(s, ask("gpt-6-terra", "salut"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "text: sa");
    EXPECT_EQ(got[1], "error: [provider] OpenAI doesn't support this operation through the ChatGPT plan (only text "
                      "responses via the Responses API).");
  }
  {
    // An error as the stream's first item is the call's answer.
    Subscription s({{"failed", {{"code", "other"}, {"message", "it broke"}, {"first", true}}}});
    // With nothing delivered yet, the error becomes the call's failed result, so the caller can
    // treat it like a refused request.
    EXPECT_EQ(answer(s, ask("gpt-6-terra", "x")), Lines{"refused: [provider] ChatGPT: it broke"});
  }
}

TEST(ChatgptLlm, TheFactoryEntryChecksTheSession) {
  LanguageScope en(UiLanguage::En);
  Subscription s;
  auto hub = provider_hub_new();
  ProviderContext ctx = provider_context_build(*hub, s.account.vault, "http://127.0.0.1:1");
  // The context shares the account state and HTTP client of the fixture, so changes made to them
  // below are seen by the next build.
  ctx.account_session = s.st;
  ctx.http = s.account.http;
  // Both the model's address and the sign-in's are pointed at the fake.
  ctx.base_overrides = {{"chatgpt", s.fake.base()}, {"chatgpt_auth", s.fake.base()}};
  const StageConfig stage{StageKind::cloud, "chatgpt", "", std::nullopt};
  auto built = llm_provider_build(*hub, ctx, stage);
  ASSERT_TRUE(built.ok()) << built.error().text();
  EXPECT_EQ(built.value()->provider_name(), "chatgpt");
  // Replaces the stored registration while the tokens stay. The next build reads it again, so a
  // permission withdrawn later also counts.
  s.account.put("chatgpt:registration", R"({"client_id":"app_1","email":"e","plan_usage":false})");
  EXPECT_EQ(llm_provider_build(*hub, ctx, stage).error().text(),
            "[missing_key] The ChatGPT account is connected, but without permission to use the plan. Turn it on in "
            "Cloud providers → ChatGPT.");
  ASSERT_TRUE(secret_delete(s.account.vault, "provider:chatgpt").ok());
  // The tokens are removed from the vault and from the state's memory, so neither can supply a
  // session. The registration still says plan_usage false, which shows that the missing connection
  // is reported ahead of the missing permission.
  s.st->creds = {};
  EXPECT_EQ(llm_provider_build(*hub, ctx, stage).error().text(),
            "[missing_key] You're not connected to ChatGPT. Connect in Cloud providers → ChatGPT.");
}

TEST(ChatgptLlm, ARefusedRefreshReportsAndMarksTheAccount) {
  LanguageScope en(UiLanguage::En);
  Subscription s(njson::object(), {{"refresh_status", 400}, {"refresh_json", {{"error", "invalid_grant"}}}});
  // The token is already due, so the refresh runs before anything else and its refusal becomes the
  // call's answer.
  s.store_token("at-1", 1000);
  EXPECT_EQ(answer(s, ask("", "x")),
            Lines{"refused: [unauthorized] The ChatGPT session expired or was revoked. Reconnect with ChatGPT in "
                  "Cloud providers."});
  // The old token is not tried after the failed refresh.
  EXPECT_TRUE(s.sent("/responses").empty());
  // The failure outlives the call: the account's status now asks for a new sign-in.
  EXPECT_EQ(chatgpt::chatgpt_status_snapshot(*s.st, s.account.vault).state, ChatGptLoginState::reconnect_required);
}

}  // namespace
}  // namespace corvane::chatgpt_test
