// Request bodies as the providers receive them: exact compact JSON.
#include <gtest/gtest.h>

#include "json/value.hpp"
#include "providers/openai/chat_body.hpp"

namespace corvane {
namespace {

// One conversation with each role and the odd cases: a call with empty arguments, one with spaces
// around them, a tool message without a call id, and state kept from two different providers.
ChatRequest conversation() {
  ChatRequest r;
  r.messages = {
      {ChatRole::system, "Ești recepționer.", {}, std::nullopt, std::nullopt},
      {ChatRole::user, "Vreau o programare", {}, std::nullopt, std::nullopt},
      {ChatRole::assistant, "", {{"c1", "book", ""}, {"c2", "find", " {\"q\":1} "}}, std::nullopt,
       ProviderState{"deepseek", {{"reasoning_content", "gândesc"}}}},
      {ChatRole::tool, "ok", {}, std::string("c1"), std::nullopt},
      {ChatRole::tool, "none", {}, std::nullopt, std::nullopt},
      {ChatRole::assistant, "Gata", {}, std::nullopt, ProviderState{"anthropic", {{"reasoning_content", "x"}}}},
  };
  return r;
}

TEST(ChatCompletionsBody, MessagesByRole) {
  const std::string common =
      R"({"content":"Ești recepționer.","role":"system"},{"content":"Vreau o programare","role":"user"},)";
  // Empty arguments are sent as "{}", so the server gets valid JSON, while the others go out
  // untouched, outer spaces included.
  const std::string calls =
      R"("tool_calls":[{"function":{"arguments":"{}","name":"book"},"id":"c1","type":"function"},)"
      R"({"function":{"arguments":" {\"q\":1} ","name":"find"},"id":"c2","type":"function"}]})";
  // A missing call id becomes an empty string, not an absent member. The anthropic state of the
  // last message is dropped for both providers, even though it uses the same reasoning_content
  // name.
  const std::string tail =
      R"({"content":"ok","role":"tool","tool_call_id":"c1"},{"content":"none","role":"tool","tool_call_id":""},)"
      R"({"content":"Gata","role":"assistant"}])";
  // Only deepseek gets its own reasoning back; an empty text with calls is null.
  EXPECT_EQ(json::dump(openai_chat_messages_json("deepseek", conversation().messages)),
            "[" + common + R"({"content":null,"reasoning_content":"gândesc","role":"assistant",)" + calls + "," + tail);
  EXPECT_EQ(json::dump(openai_chat_messages_json("groq", conversation().messages)),
            "[" + common + R"({"content":null,"role":"assistant",)" + calls + "," + tail);
}

TEST(ChatCompletionsBody, MembersByProvider) {
  ChatRequest r;
  r.messages = {{ChatRole::user, "hi", {}, std::nullopt, std::nullopt}};
  r.max_tokens = 300;
  // The expected text has 0.7. Widened to double, this float would print as 0.699999988..., so the
  // number must be written in its short form.
  r.temperature = 0.7f;
  const std::string head = R"({)";
  // Members come out in alphabetical order, which is why the token limit stands before this piece
  // and the model after it.
  const std::string msgs = R"("messages":[{"content":"hi","role":"user"}],)";
  const std::string tail = R"("stream":true,"stream_options":{"include_usage":true})";
  struct Row {
    const char* provider;
    std::string expected;
  } rows[] = {
      {"groq", R"({"max_completion_tokens":300,)" + msgs + R"("model":"m",)" + tail + "}"},
      {"deepseek", R"({"max_tokens":300,)" + msgs + R"("model":"m",)" + tail + R"(,"thinking":{"type":"disabled"}})"},
      {"local_openai", R"({"max_tokens":300,)" + msgs + R"("model":"m","reasoning_effort":"none",)" + tail +
                           R"(,"temperature":0.7})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.provider);
    EXPECT_EQ(json::dump(openai_chat_body(row.provider, "m", r)), row.expected);
  }
}

TEST(ChatCompletionsBody, ToolsOfferedWithAutomaticChoice) {
  ChatRequest r;
  r.tools = {{"book", "Books a slot", {{"type", "object"}, {"properties", json::Value::object()}}}};
  // tool_choice appears only along with tools; the bodies above have neither. With no limit set,
  // the token member is absent too, and an empty conversation is still sent as an empty array.
  EXPECT_EQ(json::dump(openai_chat_body("groq", "llama", r)),
            R"({"messages":[],"model":"llama","stream":true,"stream_options":{"include_usage":true},"tool_choice":"auto",)"
            R"("tools":[{"function":{"description":"Books a slot","name":"book","parameters":{"properties":{},"type":"object"}},)"
            R"("type":"function"}]})");
}

}  // namespace
}  // namespace corvane
