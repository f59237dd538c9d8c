// The OpenAI-compatible chat client against the chat-completions fake: what
// each provider is sent, the retries of a local server that lacks tools or
// reasoning, the model picked for an empty name and kept, and answers that
// break off, stall or fail mid-stream.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "common/reserved_port.hpp"
#include "llm/openai_world.hpp"
#include "providers/openai/chat_body.hpp"

namespace corvane {
namespace {

using namespace openai_test;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

TEST(OpenAiChat, EachProviderGetsItsPathKeyAndBody) {
  struct Case {
    std::string provider;
    std::string path;
    std::optional<std::string> key;
  };
  // The paths differ because World gives each provider another base: groq's ends in /openai/v1,
  // deepseek's is the bare address, the local one ends in /v1. The client adds /chat/completions
  // to it.
  const Case cases[] = {
      {"groq", "/openai/v1/chat/completions", "gsk-test"},
      {"deepseek", "/chat/completions", "sk-deep"},
      {"local_openai", "/v1/chat/completions", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    World w;
    // The key goes into the vault before the build, since a cloud provider without one is refused
    // there.
    if (c.key) w.key(c.provider, *c.key);
    auto model = w.build(c.provider);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->provider_name(), c.provider);
    ChatRequest request = ask("  m1 ");
    request.max_tokens = 200;
    // No answer is configured for "m1", so the fake falls back to echoing the user's text, which
    // is "salut" by default in ask().
    EXPECT_EQ(w.answer(*model, request), (Lines{"text: Echo: ", "text: salut", "done: stop 1/2"}));

    auto sent = w.requests("/chat/completions");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "POST");
    EXPECT_EQ(sent[0]["path"], c.path);
    const njson& headers = sent[0]["headers"];
    EXPECT_EQ(headers.value("content-type", ""), "application/json");
    if (c.key) {
      EXPECT_EQ(headers.value("authorization", ""), "Bearer " + *c.key);
    } else {
      // Without a key the header is left out altogether, not sent with an empty value.
      EXPECT_FALSE(headers.contains("authorization"));
    }
    // The model name is sent trimmed, the body exactly as built for the provider.
    request.model = "m1";
    // This compares the raw text, not the parsed JSON, so member order and number format count
    // too.
    EXPECT_EQ(sent[0]["body"], json::dump(openai_chat_body(c.provider, "m1", request)));
  }
}

TEST(OpenAiChat, ToolCallsStreamedThroughTheServer) {
  // The first call has its name marked as late and its arguments cut in two; the second has no
  // arguments at all.
  World w(njson{{"answers",
            {{"tools",
              {{"text", {"Caut"}},
               {"tool_calls",
                {{{"id", "call_a"}, {"name", "lookup"}, {"args", {"{\"q\":", "1}"}}, {"name_late", true}},
                 {{"id", "call_b"}, {"name", "book"}, {"args", njson::array()}}}},
               {"usage", {12, 7}}}}}}});
  auto model = w.build("local_openai");
  ASSERT_TRUE(model);
  ChatRequest request = ask("tools");
  request.tools = {lookup_tool()};
  // The start line of call_a must have both id and name and come before its arguments. The
  // argument pieces pass through as they arrive, not joined, and call_b, without arguments, gives
  // a start line alone. The number after the colon is the position of the call, from 0.
  EXPECT_EQ(w.answer(*model, request), (Lines{"text: Caut", "tool_call_start: 0 call_a lookup",
                                              "tool_call_args: 0 {\"q\":", "tool_call_args: 0 1}",
                                              "tool_call_start: 1 call_b book", "done: tool_calls 12/7"}));
}

TEST(OpenAiChat, DeepseekReasoningComesBackAndGroqCountsAreRead) {
  World w(njson{{"answers",
            {{"think", {{"reasoning", {"Mă ", "gândesc"}}, {"text", {"Da"}}, {"usage", {3, 4}}}},
             {"fast", {{"text", {"Da"}}, {"usage", {5, 6}}, {"groq_usage", true}, {"finish", "length"}}}}}});
  w.key("deepseek", "sk");
  w.key("groq", "gsk");
  auto deepseek = w.build("deepseek");
  auto groq = w.build("groq");
  ASSERT_TRUE(deepseek && groq);
  // The two reasoning pieces are joined into one provider_data event, which comes after the text
  // and before "done", so a reader that stops at "done" has it already.
  EXPECT_EQ(w.answer(*deepseek, ask("think")),
            (Lines{"text: Da", R"(provider_data: {"reasoning_content":"Mă gândesc"})", "done: stop 3/4"}));
  // Groq's reasoning deltas are not collected; its counts sit in x_groq.
  EXPECT_EQ(w.answer(*groq, ask("think")), (Lines{"text: Da", "done: stop 3/4"}));
  // The finish reason "length" comes out as max_tokens, which tells a cut answer from one that
  // ended by itself.
  EXPECT_EQ(w.answer(*groq, ask("fast")), (Lines{"text: Da", "done: max_tokens 5/6"}));
}

TEST(OpenAiChat, LocalServerRefusingToolsThenReasoningIsAskedThreeTimes) {
  World w(njson{{"answers", {{"small", {{"text", {"Bună"}}, {"refuse_tools", true}, {"refuse_reasoning", true}}}}}});
  auto model = w.build("local_openai");
  ASSERT_TRUE(model);
  ChatRequest request = ask("small");
  request.tools = {lookup_tool()};
  // The capture has to exist before the request, because the warning is logged while the answer is
  // being opened or read.
  log::Capture logged;
  // The two refusals leave no trace in the lines: the caller sees only the answer to the last
  // attempt.
  EXPECT_EQ(w.answer(*model, request), (Lines{"text: Bună", "done: stop 1/1"}));

  auto sent = w.requests("/chat/completions");
  // Each refusal removes one thing and the removals add up: first tools and reasoning_effort both
  // go out, then reasoning_effort alone, then neither. tool_choice has to leave together with
  // tools.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(sent[0]["json"].contains("tools"));
  EXPECT_EQ(sent[0]["json"]["tool_choice"], "auto");
  EXPECT_EQ(sent[0]["json"]["reasoning_effort"], "none");
  EXPECT_FALSE(sent[1]["json"].contains("tools"));
  EXPECT_FALSE(sent[1]["json"].contains("tool_choice"));
  EXPECT_EQ(sent[1]["json"]["reasoning_effort"], "none");
  EXPECT_FALSE(sent[2]["json"].contains("tools"));
  EXPECT_FALSE(sent[2]["json"].contains("reasoning_effort"));
  bool warned = false;
  // The sentence in the log is Romanian even though World sets English; only the label in it is
  // the English one. Other records may be captured too, so all are searched.
  for (const auto& r : logged.records())
    warned |= r.level == log::Level::warn && r.text == "Local LLM: modelul „small” nu acceptă instrumente; continui fără ele";
  EXPECT_TRUE(warned);
}

TEST(OpenAiChat, ReasoningRefusedFirstThenToolsStaysWithoutReasoning) {
  // A server that checks reasoning before tools: the body rebuilt without
  // tools keeps the reasoning member out.
  World w(njson{{"answers", {{"small", {{"text", {"Da"}}, {"refuse_reasoning", true}}}}}});
  auto model = w.build("local_openai");
  ASSERT_TRUE(model);
  ChatRequest request = ask("small");
  request.tools = {lookup_tool()};
  EXPECT_EQ(w.answer(*model, request), (Lines{"text: Da", "done: stop 1/1"}));
  auto sent = w.requests("/chat/completions");
  // The refusal of reasoning costs one repeat, and that repeat drops reasoning_effort alone: the
  // tools are still offered.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1]["json"].contains("tools"));
  EXPECT_FALSE(sent[1]["json"].contains("reasoning_effort"));
}

TEST(OpenAiChat, NoRetryAfterTheCallOrForCloudProviders) {
  World w(njson{{"answers", {{"small", {{"text", {"Da"}}, {"refuse_tools", true}}}}}});
  w.key("groq", "gsk");
  auto local = w.build("local_openai");
  auto groq = w.build("groq");
  ASSERT_TRUE(local && groq);
  ChatRequest request = ask("small");
  request.tools = {lookup_tool()};
  // With after_call set, tools are not given up: the refusal becomes an error that asks for
  // another model, after a single request.
  request.after_call = true;
  EXPECT_EQ(w.answer(*local, request),
            (Lines{"error: [provider] The model “small” doesn't support tools: for “After the call” choose a model "
                   "that supports them."}));
  EXPECT_EQ(w.requests("/chat/completions").size(), 1u);

  request.after_call = false;
  // For a cloud provider the tools are not dropped either, even with after_call off. The server's
  // own words stay in the error, so their text is searched for.
  auto lines = w.answer(*groq, request);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("error: [provider] ")) << lines[0];
  EXPECT_NE(lines[0].find("does not support tools"), std::string::npos) << lines[0];
  // The fake counts requests for the whole World: one from the local client above and one from
  // groq, so neither was repeated.
  EXPECT_EQ(w.requests("/chat/completions").size(), 2u);
}

TEST(OpenAiChat, EmptyModelTakesTheFirstChatModelOnce) {
  // The list is sorted before the choice: all-minilm-embed, llama3.2:1b, qwen2.5:0.5b. The first
  // is an embedding model and is skipped, so llama3.2:1b is taken although the server lists it
  // third.
  World w(njson{{"models", {"qwen2.5:0.5b", "all-minilm-embed:latest", "llama3.2:1b", "qwen2.5:0.5b"}}});
  auto model = w.build("local_openai");
  ASSERT_TRUE(model);
  // A name made of spaces counts as empty, just like the "" of the next request.
  EXPECT_EQ(w.answer(*model, ask("  ")).back(), "done: stop 1/2");
  EXPECT_EQ(w.answer(*model, ask("")).back(), "done: stop 1/2");
  auto chats = w.requests("/chat/completions");
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_EQ(chats[0]["json"]["model"], "llama3.2:1b");
  EXPECT_EQ(chats[1]["json"]["model"], "llama3.2:1b");
  // Two answers, one listing: the choice is kept in the client object, not looked up for each
  // request.
  EXPECT_EQ(w.requests("/models").size(), 1u);
  EXPECT_EQ(dynamic_cast<const OpenAiCompatibleClient&>(*model).cached_model(), "llama3.2:1b");

  // A new object starts without a choice; a named model needs no list.
  auto fresh = w.build("local_openai");
  EXPECT_EQ(w.answer(*fresh, ask("named")).back(), "done: stop 1/2");
  EXPECT_EQ(w.requests("/models").size(), 1u);
  EXPECT_EQ(dynamic_cast<const OpenAiCompatibleClient&>(*fresh).cached_model(), std::nullopt);
}

TEST(OpenAiChat, EmptyModelWithoutAChatModel) {
  struct Case {
    njson settings;
    std::string line;
  };
  // A list with only embedding models is treated like an empty one, since neither leaves a model
  // to chat with. An answer that is not JSON gets an error of its own, so the user isn't told to
  // download a model.
  const Case cases[] = {
      {{{"models", {"nomic-embed-text", "mxbai-embed-large"}}},
       "error: [provider] Local LLM has no model loaded. Download a model (e.g. `ollama pull`)."},
      {{{"models", njson::array()}},
       "error: [provider] Local LLM has no model loaded. Download a model (e.g. `ollama pull`)."},
      {{{"models_body", "<html>"}}, "error: [provider] Local LLM sent an invalid model list."},
  };
  for (const auto& c : cases) {
    World w(c.settings);
    auto model = w.build("local_openai");
    ASSERT_TRUE(model);
    EXPECT_EQ(w.answer(*model, ask("")), Lines{c.line});
    // The failure comes before any generation is sent: the chat endpoint must not see a request
    // with an empty model name.
    EXPECT_TRUE(w.requests("/chat/completions").empty());
  }
}

TEST(OpenAiChat, AnswersThatBreakOff) {
  World w(njson{{"answers",
            {{"err", {{"text", {"Bună", " ziua"}}, {"error_after", 2}}},
             {"drop", {{"text", {"Bună", " ziua"}}, {"drop_after", 2}}},
             {"busy", {{"status", 503}, {"error", "Server overloaded"}}}}}});
  auto model = w.build("local_openai");
  ASSERT_TRUE(model);
  // Text received before the break is still delivered, and the error takes the place of "done". A
  // caller must therefore be ready for an error after part of an answer.
  EXPECT_EQ(w.answer(*model, ask("err")),
            (Lines{"text: Bună",
                   "error: [provider] The model returned an error: The server had an error while processing your "
                   "request."}));
  auto dropped = w.answer(*model, ask("drop"));
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[0], "text: Bună");
  // Only the start is compared for a dropped connection; its code and wording are left open.
  EXPECT_TRUE(dropped[1].starts_with("error: ")) << dropped[1];
  auto busy = w.answer(*model, ask("busy"));
  ASSERT_EQ(busy.size(), 1u);
  // A 503 refuses the request before any text, so there is one line. It has a code of its own,
  // apart from the plain provider error, and names the server by its label.
  EXPECT_TRUE(busy[0].starts_with("error: [provider_unavailable] ")) << busy[0];
  EXPECT_NE(busy[0].find("Local LLM"), std::string::npos) << busy[0];
}

// A server that takes a generation on the connection kept from the model
// listing and then drops it without answering, 50 ms or 2 s later: a
// generation has no effect beyond its answer, so it goes once more on a new
// connection and the person gets the answer; the next turn goes through.
TEST(OpenAiChat, AGenerationDroppedUnansweredOnAKeptConnectionGoesOnceMore) {
  for (const int drop_ms : {50, 2000}) {
    SCOPED_TRACE(drop_ms);
    // The answer for "book" is a list, used one entry per request: the first request is dropped,
    // the second gets the text. Later requests get the last entry again, which the final check
    // relies on.
    World w(njson{{"answers", {{"book", {{{"drop_ms", drop_ms}}, {{"text", {"Rezervat"}}}}}}}});
    w.key("groq", "gsk");
    auto groq = w.build("groq");
    ASSERT_TRUE(groq);
    // The listing opens the connection that is then kept. Without it the generation would start on
    // a new connection, and the case under test would not arise.
    ASSERT_TRUE(w.models(*groq).ok());
    EXPECT_EQ(w.answer(*groq, ask("book")), (Lines{"text: Rezervat", "done: stop 1/1"}));
    const auto booked = w.requests("/chat/completions");
    // One answer took two requests, and the connection numbers tell them apart: the first shares
    // its number with the listing, the second does not.
    ASSERT_EQ(booked.size(), 2u);
    EXPECT_EQ(booked[0]["conn"], w.requests("/models")[0]["conn"]) << "it went on the kept connection";
    EXPECT_NE(booked[1]["conn"], booked[0]["conn"]) << "and once more on a new one";
    EXPECT_EQ(w.answer(*groq, ask("book")), (Lines{"text: Rezervat", "done: stop 1/1"}));
  }
}

TEST(OpenAiChat, SilentServerEndsTheAnswerAfterThirtySeconds) {
  // Declared before World, whose HTTP client holds a pointer to it, so the clock is destroyed
  // last.
  runtime::ManualClock clock;
  World w(njson{{"answers", {{"slow", {{"text", {"Bună", " ziua"}}, {"stall_after", 2}}}}}}, &clock);
  auto model = w.build("local_openai");
  ASSERT_TRUE(model);
  auto stream = w.open(*model, ask("slow"));
  ASSERT_TRUE(stream.ok());
  EXPECT_EQ(w.next(*stream), "text: Bună");
  // The timeout must be waiting on the clock before the time is moved, otherwise the advance could
  // pass before the read has begun to count.
  ASSERT_TRUE(clock.wait_pending(1));
  clock.advance(29s);
  // After 29 s the wait must still be pending; the one second that follows makes 30 and ends it.
  // Moving 30 s at once would not show that the limit isn't shorter.
  ASSERT_TRUE(clock.wait_pending(1));
  clock.advance(1s);
  EXPECT_EQ(w.next(*stream), "error: [timeout] Local LLM stopped responding (no data for 30 s).");
  // The error is the last item: after it the stream is at its end and gives no "done".
  EXPECT_EQ(w.next(*stream), std::nullopt);
}

TEST(OpenAiChat, UnreachableServers) {
  // Kept for the whole test, because both clients are pointed at its address and expect to be
  // refused there.
  testing::ReservedPort refusing;
  const std::string closed = refusing.base();
  World w;
  w.key("groq", "gsk");
  // World sets no override for local_openai, so this setting is what counts. The final slash is
  // deliberate input: the message below must show the address as it was entered.
  w.ctx.local_llm_address = closed + "/v1/";
  w.ctx.base_overrides["groq"] = closed;
  auto local = w.build("local_openai");
  auto groq = w.build("groq");
  ASSERT_TRUE(local && groq);
  EXPECT_EQ(w.answer(*local, ask("m")),
            Lines{"error: [network] The local LLM server at " + closed +
                  "/v1/ isn't responding. Start Ollama or LM Studio, or change the address in Local models."});
  auto lines = w.answer(*groq, ask("m"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("error: [network] ")) << lines[0];
  // Groq gets a network error too, but without the advice to start a local server, which would
  // mislead for a cloud provider.
  EXPECT_EQ(lines[0].find("local LLM server"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace corvane
