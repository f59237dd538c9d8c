// The errors of requests made with the account: known codes, the statuses
// with their own text, the reset time in the machine's zone, the request id.
#include "providers/chatgpt/errors.hpp"

#include <cstdlib>

#include "chatgpt_signin/world.hpp"
#include "providers/errors.hpp"

namespace corvane::chatgpt_test {
namespace {

// 2026-01-01T10:00:00Z; the machine's zone fixed to UTC+2 for these tests.
constexpr std::int64_t kNow = 1767261600000;

// Reset times are written in local time, so a Zone must stay alive while a test formats messages.
// Its end unsets TZ and does not bring back an earlier value.
struct Zone {
  Zone() { ::setenv("TZ", "Europe/Bucharest", 1); }
  ~Zone() { ::unsetenv("TZ"); }
};

// Builds the error at the fixed time kNow, so relative resets give the same text on every run. A
// missing retry_after or id stands for an answer without that header.
AppError from(std::uint16_t status, njson body, std::optional<std::string_view> retry_after = std::nullopt,
              std::optional<std::string_view> id = std::nullopt) {
  return chatgpt::chatgpt_error_from_response(status, body.dump(), retry_after, id, kNow);
}

TEST(ChatgptErrors, UsageLimitWithItsResetTime) {
  Zone z;
  LanguageScope en(UiLanguage::En);
  const njson limit = {{"error", {{"code", "subscription_sharing_usage_limit_exceeded"}}}};
  auto e = from(429, limit, "120", "req-42");
  EXPECT_EQ(e.code, "provider");
  // 10:00 UTC is 12:00 in the test's zone, and the header's 120 seconds make it 12:02. The time
  // stands alone because the reset falls on the same day.
  EXPECT_EQ(e.message,
            "You've reached the ChatGPT plan usage limit (the plan's or the one set for Corvane). The limit resets at "
            "12:02. See and manage usage in ChatGPT → Settings → Usage (chatgpt.com/settings/usage). If the agent has "
            "“Local fallback”, it continues on the local LLM. (request req-42)");
  njson far = limit;
  // With no header the body decides: 90000 seconds are 25 hours, so the reset is 13:00 local on
  // the next day, and the text then carries the date.
  far["error"]["resets_in_seconds"] = 90000;
  EXPECT_NE(from(429, far).message.find("resets at 02.01.2026 13:00."), std::string::npos);
  njson fractional = limit;
  fractional["error"]["resets_at"] = 1767261600.5;
  // An HTTP date in the header and a fractional resets_at both yield no time. The message then
  // leaves out its reset sentence and stays otherwise whole.
  EXPECT_NE(from(429, fractional, "Wed, 21 Oct 2026 07:28:00 GMT").message.find("Corvane). See and manage"),
            std::string::npos);
  EXPECT_NE(from(429, limit, "+-7200").message.find("Corvane). See and manage"), std::string::npos);
}

TEST(ChatgptErrors, CodesAndStatuses) {
  LanguageScope en(UiLanguage::En);
  EXPECT_EQ(from(401, {{"error", {{"code", "subscription_sharing_invalid_user"}}}}, std::nullopt, "req-42").message,
            "OpenAI couldn't validate the connected ChatGPT account. Reconnect with ChatGPT in Cloud providers. "
            "(request req-42)");
  EXPECT_EQ(from(400, {{"error", {{"code", "subscription_sharing_unsupported_capability"}, {"param", "tools"}}}}).message,
            "The ChatGPT plan doesn't support “tools” in this request. Choose another model for “Thinks” or use an "
            "OpenAI API key.");
  // The code is also found at the top of the body, without an "error" object around it. An empty
  // param reads as "an option" instead of empty quotes.
  EXPECT_NE(from(400, {{"code", "subscription_sharing_unsupported_capability"}, {"param", ""}})
                .message.find("doesn't support an option used in"),
            std::string::npos);
  EXPECT_EQ(from(401, {{"error", {{"message", "bad"}}}}).message,
            "OpenAI didn't accept the ChatGPT session (401). Reconnect with ChatGPT in Cloud providers. Details: bad");
  // The details can come from a plain "detail" field as well as from error.message.
  EXPECT_EQ(from(503, {{"detail", "busy"}}).message,
            "Using the ChatGPT plan isn't available right now (503). Try again shortly. Details: busy");
  auto other = from(429, {{"error", {{"code", "rate_limit_exceeded"}}}}, std::nullopt, "r1");
  // A 429 with another code is no plan limit: it gets the shared provider text, computed here
  // instead of copied, plus the request id.
  const auto generic = provider_error_from_response("ChatGPT", 429, njson{{"error", {{"code", "rate_limit_exceeded"}}}}.dump());
  EXPECT_EQ(other.code, generic.code);
  EXPECT_EQ(other.message, generic.message + " (request r1)");
  ui_language_set(UiLanguage::Ro);
  EXPECT_NE(from(400, {{"error", {{"code", "subscription_sharing_unsupported_capability"}, {"param", "tools"}}}})
                .message.find("„tools”"),
            std::string::npos);
}

TEST(ChatgptErrors, ResetSources) {
  // Spaces around the number and one plus sign are accepted: 5 seconds become 5000 ms after kNow.
  EXPECT_EQ(chatgpt::chatgpt_limit_reset_at(" +5 ", "", kNow), kNow + 5000);
  // A sign without digits gives nothing, so the body is read. resets_at is absolute, in seconds:
  // 100 becomes 100000 ms, with kNow not added.
  EXPECT_EQ(chatgpt::chatgpt_limit_reset_at("+", R"({"resets_at":100})", kNow), 100000);
  EXPECT_EQ(chatgpt::chatgpt_limit_reset_at(std::nullopt, R"({"resets_in_seconds":3})", kNow), kNow + 3000);
  // The largest 64-bit count of seconds would overflow when turned into milliseconds, so the
  // result stops at the maximum.
  EXPECT_EQ(chatgpt::chatgpt_limit_reset_at("9223372036854775807", "", kNow), std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(chatgpt::chatgpt_limit_reset_at(std::nullopt, R"({"resets_at":"soon"})", kNow));
  // One minus sign is a valid number and gives a time 30 seconds in the past.
  EXPECT_EQ(chatgpt::chatgpt_limit_reset_at("-30", "", kNow), kNow - 30000);
  // Two signs are no number: the header gives nothing, the body still may.
  for (const char* twice : {"+-7200", "-+7200", "++7200", "--7200", "+ 7200"}) {
    EXPECT_FALSE(chatgpt::chatgpt_limit_reset_at(twice, "", kNow)) << twice;
    EXPECT_EQ(chatgpt::chatgpt_limit_reset_at(twice, R"({"resets_in_seconds":3})", kNow), kNow + 3000) << twice;
  }
}

}  // namespace
}  // namespace corvane::chatgpt_test
