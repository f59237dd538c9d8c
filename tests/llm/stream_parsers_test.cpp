// The four language-model stream parsers over tables of provider events,
// and the same answers as raw event-stream bodies cut at every byte.
#include <gtest/gtest.h>

#include <functional>

#include "i18n/language.hpp"
#include "providers/anthropic/stream.hpp"
#include "providers/gemini/stream.hpp"
#include "providers/openai/chat_stream.hpp"
#include "providers/openai_responses/stream.hpp"
#include "stream_harness.hpp"

namespace corvane {
namespace {

using test::Ev;
using Lines = std::vector<std::string>;

// One row of a table: a provider's events and the lines `drive` must write for them. An event
// given as a single string has no name, so the parser can only learn its kind from the data; a
// second string is the name from the `event:` line. `expected` is the whole answer in order, so a
// surplus, missing or swapped record fails the row. A row that ends in an error has no "done"
// line, because `drive` stops there without calling `finish`.
struct Case {
  // Shown with a failure through SCOPED_TRACE. The rows use string literals, so the pointer stays
  // valid for the whole run.
  const char* what;
  std::vector<Ev> events;
  Lines expected;
};

// Takes something that makes a parser rather than a parser, because a parser gathers text, calls
// and usage while it runs. Each row calls `make()` again and starts from an empty state, so the
// rows can be reordered or removed without changing each other's result.
template <typename MakeParser>
void check_cases(const std::vector<Case>& cases, MakeParser make) {
  // The expected error lines are English sentences, so the override has to be alive while the rows
  // run; it is declared before the loop for that reason.
  LanguageOverride en(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // EXPECT and not ASSERT, so one failing row doesn't hide the rows after it.
    EXPECT_EQ(test::drive(make(), test::sse_events(c.events)), c.expected);
  }
}

// ------------------------------------------------------------ chat completions

TEST(ChatStream, Records) {
  // The final reason depends on finish_reason and on whether a call was announced. A started call
  // turns "stop", or no reason at all, into tool_calls, but "length" stays max_tokens. A call is
  // announced only once its name is known: in the second row `{"a"` arrives first and is held,
  // then the name comes with `:1}`, and the records are the start, the held piece and the new
  // piece. Usage is kept per number: 4 prompt tokens, then null, then a completion count of -1 end
  // as 4/0, while a dash means no usage came.
  check_cases(
      {
          {"text, usage in a last chunk without choices, [DONE] and empty data ignored",
           {{R"({"choices":[{"delta":{"role":"assistant","content":"Bună"}}]})"},
            {R"({"choices":[{"delta":{"content":" ziua"},"finish_reason":"stop"}]})"},
            {R"({"choices":[],"usage":{"prompt_tokens":5,"completion_tokens":2}})"},
            {"  [DONE]  "},
            {""}},
           {"text: Bună", "text:  ziua", "done: stop 5/2"}},
          {"arguments before the name are released right after the start",
           {{R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"a\""}}]}}]})"},
            {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"look","arguments":":1}"}}]}}]})"},
            {R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})"}},
           {"tool_call_start: 0 c1 look", "tool_call_args: 0 {\"a\"", "tool_call_args: 0 :1}", "done: tool_calls -"}},
          {"a call whose name never comes is never announced and does not set the reason",
           {{R"({"choices":[{"delta":{"tool_calls":[{"index":3,"id":"x","function":{"arguments":"{}"}}]},"finish_reason":"stop"}]})"}},
           {"done: stop -"}},
          {"pieces without index open new entries; no id gives call_N; object arguments as compact JSON",
           {{R"({"choices":[{"delta":{"tool_calls":[{"function":{"name":"a","arguments":{"k": [1, 2]}}},{"function":{"name":"b","arguments":null}}]}}]})"}},
           {"tool_call_start: 0 call_0 a", "tool_call_args: 0 {\"k\":[1,2]}", "tool_call_start: 1 call_1 b",
            "done: tool_calls -"}},
          {"length with a started call gives max_tokens",
           {{R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"i","function":{"name":"n"}}]},"finish_reason":"length"}]})"}},
           {"tool_call_start: 0 i n", "done: max_tokens -"}},
          {"stop with a started call gives tool_calls",
           {{R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"i","function":{"name":"n"}}]},"finish_reason":"stop"}]})"}},
           {"tool_call_start: 0 i n", "done: tool_calls -"}},
          {"content_filter and no call gives other",
           {{R"({"choices":[{"delta":{},"finish_reason":"content_filter"}]})"}},
           {"done: other -"}},
          {"groq usage replaces usage of the same chunk; a later chunk replaces both",
           {{R"({"usage":{"prompt_tokens":1,"completion_tokens":1},"x_groq":{"usage":{"prompt_tokens":7,"completion_tokens":3}}})"}},
           {"done: stop 7/3"}},
          {"prompt tokens alone count, null usage leaves it",
           {{R"({"usage":{"prompt_tokens":4}})"}, {R"({"usage":null})"}, {R"({"usage":{"completion_tokens":-1}})"}},
           {"done: stop 4/0"}},
          {"reasoning is ignored for other providers",
           {{R"({"choices":[{"delta":{"reasoning_content":"hmm","content":"ok"}}]})"}},
           {"text: ok", "done: stop -"}},
          {"error member, even null, ends the answer",
           {{R"({"choices":[{"delta":{"content":"a"}}]})"}, {R"({"error":null})"}, {R"({"choices":[]})"}},
           {"text: a", "error: [provider] The model returned an error: unknown error"}},
          {"error with its message",
           {{R"({"error":{"message":"context too long"}})"}},
           {"error: [provider] The model returned an error: context too long"}},
          {"data that is not JSON",
           {{"{not json"}},
           {"error: [provider] The model's streaming response is invalid."}},
      },
      [] { return ChatStreamParser(false); });
}

// The same member that a parser made with `false` drops is collected by one made with `true`. "Let
// me " and "think" arrive in two events and come back as one provider_data record, placed after
// the text and before the closing line although the reasoning reached the parser first. It is
// never written as text, so the user's answer holds only "Da".
TEST(ChatStream, DeepseekReasoningComesBackAsProviderData) {
  check_cases({{"reasoning pieces joined",
                {{R"({"choices":[{"delta":{"reasoning_content":"Let me "}}]})"},
                 {R"({"choices":[{"delta":{"reasoning_content":"think","content":"Da"},"finish_reason":"stop"}]})"}},
                {"text: Da", R"(provider_data: {"reasoning_content":"Let me think"})", "done: stop -"}}},
              [] { return ChatStreamParser(true); });
}

// ------------------------------------------------------------------ Responses

TEST(ResponsesStream, Records) {
  // The item is sent as type then id, while the record expected below has id first: the JSON
  // object writes its keys in alphabetical order. Expected provider_data lines in these tables
  // have to be written in that order, whatever the order in the event.
  const std::string completed_usage =
      R"({"type":"response.completed","response":{"output":[{"type":"message","id":"m"}],"usage":{"input_tokens":3,"output_tokens":4}}})";
  // Arguments can come as deltas, whole in the added item, or whole in the closing arguments
  // event, and must be reported once: the last form counts only if nothing came before it. Deltas
  // are matched by item_id, so the one for "nobody" vanishes. Calls are numbered by their own
  // order, 0 and 1. Provider data is the closing event's output; if that is empty, the items seen
  // in output_item.done are used, which is why message "m", only added and never done, is absent.
  // After a closing event nothing is parsed, so even "not json" raises no error there.
  check_cases(
      {
          {"text by type and by event name; [DONE] and empty data not parsed; output from the closing event",
           {{R"({"type":"response.output_text.delta","delta":"Hi"})"},
            {R"({"delta":" there"})", "response.output_text.delta"},
            {R"({"type":"response.output_text.delta","delta":""})"},
            {" [DONE] "},
            {""},
            {completed_usage}},
           {"text: Hi", "text:  there", R"(provider_data: [{"id":"m","type":"message"}])", "done: stop 3/4"}},
          {"deltas win over the whole arguments; id from the item when no call_id",
           {{R"({"type":"response.output_item.added","item":{"type":"function_call","id":"fc1","name":"lookup"}})"},
            {R"({"type":"response.function_call_arguments.delta","item_id":"fc1","delta":"{\"q\":"})"},
            {R"({"type":"response.function_call_arguments.delta","item_id":"fc1","delta":"1}"})"},
            {R"({"type":"response.function_call_arguments.done","item_id":"fc1","arguments":"{\"q\":1}"})"},
            {R"({"type":"response.function_call_arguments.delta","item_id":"nobody","delta":"x"})"}},
           {"tool_call_start: 0 fc1 lookup", "tool_call_args: 0 {\"q\":", "tool_call_args: 0 1}", "done: tool_calls -"}},
          {"arguments complete in the added item; done adds nothing",
           {{R"({"type":"response.output_item.added","item":{"type":"function_call","id":"fc1","call_id":"call_9","name":"n","arguments":"{}"}})"},
            {R"({"type":"response.function_call_arguments.done","item_id":"fc1","arguments":"{}"})"}},
           {"tool_call_start: 0 call_9 n", "tool_call_args: 0 {}", "done: tool_calls -"}},
          {"arguments only at the end, empty text included",
           {{R"({"type":"response.output_item.added","item":{"type":"function_call","id":"a","call_id":"c","name":"n"}})"},
            {R"({"type":"response.function_call_arguments.done","item_id":"a","arguments":""})"}},
           {"tool_call_start: 0 c n", "tool_call_args: 0 ", "done: tool_calls -"}},
          {"two calls get 0 and 1; items collected when the closing event has none",
           {{R"({"type":"response.output_item.added","item":{"type":"function_call","id":"a","call_id":"ca","name":"x"}})"},
            {R"({"type":"response.output_item.done","item":{"type":"function_call","id":"a"}})"},
            {R"({"type":"response.output_item.added","item":{"type":"function_call","id":"b","call_id":"cb","name":"y"}})"},
            {R"({"type":"response.output_item.done","item":{"type":"function_call","id":"b"}})"},
            {R"({"type":"response.output_item.added","item":{"type":"message","id":"m"}})"},
            {R"({"type":"response.completed","response":{"output":[]}})"}},
           {"tool_call_start: 0 ca x", "tool_call_start: 1 cb y",
            R"(provider_data: [{"id":"a","type":"function_call"},{"id":"b","type":"function_call"}])",
            "done: tool_calls -"}},
          {"incomplete for the output limit",
           {{R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":"max_output_tokens"}}})"}},
           {"done: max_tokens -"}},
          {"incomplete for another reason",
           {{R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":"content_filter"}}})"}},
           {"done: other -"}},
          {"incomplete without a reason", {{R"({"type":"response.incomplete"})"}}, {"done: other -"}},
          {"failed with the provider's message",
           {{R"({"type":"response.failed","response":{"error":{"code":"server_error","message":"boom"}}})"}},
           {"error: [provider] OpenAI: boom"}},
          {"failed without details",
           {{R"({"type":"response.failed","response":{}})"}},
           {"error: [provider] OpenAI: the response failed without details"}},
          {"error event with a nested message",
           {{R"({"type":"error","error":{"message":"rate"}})"}},
           {"error: [provider] OpenAI: rate"}},
          {"error event without a message",
           {{R"({"type":"error","code":"x"})"}},
           {"error: [provider] OpenAI: unknown error"}},
          {"everything after the closing event is ignored, errors included",
           {{R"({"type":"response.completed","response":{}})"},
            {R"({"type":"error","message":"late"})"},
            {"not json"}},
           {"done: stop -"}},
          {"no closing event: the end of the body closes without usage",
           {{R"({"type":"response.unknown.kind"})"}, {R"({"type":"response.output_text.delta","delta":1})"}},
           {"done: stop -"}},
          {"data that is not JSON",
           {{"garbage"}},
           {"error: [provider] The model's streaming response is invalid."}},
      },
      [] { return ResponsesStreamParser("OpenAI"); });
}

// The parser's second argument lets an account turn a provider's error into one of its own before
// the general message is built. The first half checks that an error it returns replaces the
// general one, the second that an empty answer leaves the general one in place.
TEST(ResponsesStream, AccountMappingSeesCodeAndParameterFirst) {
  LanguageOverride en(1);
  // Declared before the parser because its callback writes to them by reference; they have to
  // outlive each event given to `p`.
  std::optional<std::string> seen_code, seen_param;
  ResponsesStreamParser p("ChatGPT", [&](const std::optional<std::string>& code, const std::optional<std::string>& param)
                                         -> std::optional<AppError> {
    seen_code = code;
    seen_param = param;
    // Compared as optionals, so an event without a code simply doesn't match and falls through to
    // the general error.
    if (code == std::optional<std::string>("usage_limit")) return app_error_new(codes::rate_limited, "limit");
    return std::nullopt;
  });
  // Code, parameter and message sit under "error" here, while the event for `q` below has them at
  // the top level; both shapes have to reach the callback and the message. The empty second member
  // means no event name, so the kind comes from "type" in the data.
  auto r = p.on_event(SseEvent{R"({"type":"error","error":{"code":"usage_limit","param":"p","message":"m"}})", {}});
  // Stops the test here when the event was accepted, since the next line reads the error of the
  // result.
  ASSERT_FALSE(r);
  // The whole error is compared, code included: rate_limited and not the general provider code. It
  // also shows that the callback received "usage_limit", because only that code leads to this
  // error.
  EXPECT_EQ(r.error(), app_error_new(codes::rate_limited, "limit"));
  EXPECT_EQ(seen_param, std::optional<std::string>("p"));
  // A callback that never has an error of its own. The result must then read as if there were
  // none: the provider code, the name given to the constructor, and the provider's message.
  ResponsesStreamParser q("ChatGPT", [](const auto&, const auto&) -> std::optional<AppError> { return std::nullopt; });
  auto s = q.on_event(SseEvent{R"({"type":"error","code":"other","message":"m"})", {}});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "[provider] ChatGPT: m");
}

// --------------------------------------------------------------------- Gemini

TEST(GeminiStream, Records) {
  // Usage is replaced, not added up, from chunk to chunk: the last one gives 10 + 2 = 12 in and 5
  // + 3 = 8 out, and the earlier 1 is gone. The call records are filled in where the provider left
  // gaps (`gemini_call_1` from the call's number, `{}` for arguments), but the parts handed back
  // stay as received, without them. A call outranks MAX_TOKENS here, unlike "length" in chat
  // completions. An error or safety stop discards its own chunk's text; "one" had already gone out
  // with the chunk before.
  check_cases(
      {
          {"text in order, non-JSON ignored, only the last usage counts, parts handed back",
           {{R"({"candidates":[{"content":{"parts":[{"text":"Sal"}]}}],"usageMetadata":{"promptTokenCount":1}})"},
            {"no json here"},
            {R"({"candidates":[{"content":{"parts":[{"text":"ut"}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":10,"toolUsePromptTokenCount":2,"candidatesTokenCount":5,"thoughtsTokenCount":3}})"}},
           {"text: Sal", "text: ut", R"(provider_data: [{"text":"Sal"},{"text":"ut"}])", "done: stop 12/8"}},
          {"an error chunk with candidates yields only the error",
           {{R"({"error":{"code":500,"message":"internal"},"candidates":[{"content":{"parts":[{"text":"x"}]}}]})"}},
           {"error: [provider] Gemini stopped the response: internal"}},
          {"an error without a message",
           {{R"({"error":{"code":500}})"}},
           {"error: [provider] Gemini stopped the response: unknown error"}},
          {"thought parts and empty texts yield no text but are kept",
           {{R"({"candidates":[{"content":{"parts":[{"text":"plan","thought":true,"thoughtSignature":"sig"},{"text":""}]}}]})"}},
           {R"(provider_data: [{"text":"plan","thought":true,"thoughtSignature":"sig"},{"text":""}])", "done: stop -"}},
          {"two calls: text of a part first, own id kept, missing id and args filled",
           {{R"({"candidates":[{"content":{"parts":[{"text":"Caut","functionCall":{"id":"g1","name":"find","args":{"q":"x","n":2}}},{"functionCall":{"name":"book"}}]},"finishReason":"MAX_TOKENS"}]})"}},
           {"text: Caut", "tool_call_start: 0 g1 find", R"(tool_call_args: 0 {"n":2,"q":"x"})",
            "tool_call_start: 1 gemini_call_1 book", "tool_call_args: 1 {}",
            R"(provider_data: [{"functionCall":{"args":{"n":2,"q":"x"},"id":"g1","name":"find"},"text":"Caut"},{"functionCall":{"name":"book"}}])",
            "done: tool_calls -"}},
          {"a safety stop drops the text of its own chunk only",
           {{R"({"candidates":[{"content":{"parts":[{"text":"one"}]}}]})"},
            {R"({"candidates":[{"content":{"parts":[{"text":"two"}]},"finishReason":"SAFETY"}]})"}},
           {"text: one", "error: [provider] Gemini stopped the response for safety reasons (SAFETY)."}},
          {"a malformed call",
           {{R"({"candidates":[{"finishReason":"MALFORMED_FUNCTION_CALL"}]})"}},
           {"error: [provider] Gemini couldn't call the tool (MALFORMED_FUNCTION_CALL)."}},
          {"a blocked request",
           {{R"({"promptFeedback":{"blockReason":"PROHIBITED_CONTENT"}})"}},
           {"error: [provider] Gemini blocked the request (PROHIBITED_CONTENT)."}},
          {"output limit without a call", {{R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})"}}, {"done: max_tokens -"}},
          {"another finish reason", {{R"({"candidates":[{"finishReason":"OTHER"}]})"}}, {"done: other -"}},
          {"no parts at all", {{R"({"candidates":[]})"}}, {"done: stop -"}},
      },
      [] { return GeminiStreamParser(); });
}

// ------------------------------------------------------------------ Anthropic

TEST(AnthropicStream, Records) {
  // Input is the sum 10 + 5 + 1 = 16 with both cache counts, and the later output count 9 replaces
  // the 1 from the start. Calls carry the index of their content block, so a call after a text
  // block is 1, not 0. The reason follows stop_reason alone: a started call without one still ends
  // as "stop". Input pieces are passed on as they come, but the block handed back needs an object:
  // `{"a"` doesn't parse and `[1]` is an array, so the start input or `{}` is used.
  check_cases(
      {
          {"start text then deltas; cache tokens count as input; the block rebuilt",
           {{R"({"type":"message_start","message":{"usage":{"input_tokens":10,"cache_read_input_tokens":5,"cache_creation_input_tokens":1,"output_tokens":1}}})"},
            {R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":"Bu"}})"},
            {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"nă"}})"},
            {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":""}})"},
            {R"({"type":"content_block_stop","index":0})"},
            {R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":9}})"},
            {R"({"type":"message_stop"})"}},
           {"text: Bu", "text: nă", R"(provider_data: [{"text":"Bună","type":"text"}])", "done: stop 16/9"}},
          {"kind from the event name; a tool call after a text block has index 1",
           {{R"({"index":0,"content_block":{"type":"text","text":""}})", "content_block_start"},
            {R"({"index":1,"content_block":{"type":"tool_use","id":"tu_1","name":"book","input":{}}})", "content_block_start"},
            {R"({"index":1,"delta":{"type":"input_json_delta","partial_json":""}})", "content_block_delta"},
            {R"({"index":1,"delta":{"type":"input_json_delta","partial_json":"{\"day\":"}})", "content_block_delta"},
            {R"({"index":1,"delta":{"type":"input_json_delta","partial_json":"\"mon\"}"}})", "content_block_delta"},
            {R"({"delta":{"stop_reason":"tool_use"}})", "message_delta"}},
           {"tool_call_start: 1 tu_1 book", "tool_call_args: 1 {\"day\":", "tool_call_args: 1 \"mon\"}",
            R"(provider_data: [{"text":"","type":"text"},{"id":"tu_1","input":{"day":"mon"},"name":"book","type":"tool_use"}])",
            "done: tool_calls -"}},
          {"invalid joined input falls back to the start input",
           {{R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t","name":"n","input":{"a":1}}})"},
            {R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"a\""}})"}},
           {"tool_call_start: 0 t n", "tool_call_args: 0 {\"a\"",
            R"(provider_data: [{"id":"t","input":{"a":1},"name":"n","type":"tool_use"}])", "done: stop -"}},
          {"invalid joined input and an empty start input give an empty object",
           {{R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t","name":"n"}})"},
            {R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"[1]"}})"}},
           {"tool_call_start: 0 t n", "tool_call_args: 0 [1]",
            R"(provider_data: [{"id":"t","input":{},"name":"n","type":"tool_use"}])", "done: stop -"}},
          {"thinking and its signature only come back in the turn; output tokens alone",
           {{R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})"},
            {R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Hmm"}})"},
            {R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"EqQ"}})"},
            {R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":7}})"}},
           {R"(provider_data: [{"signature":"EqQ","thinking":"Hmm","type":"thinking"}])", "done: max_tokens 0/7"}},
          {"a delta for a block that never started",
           {{R"({"type":"content_block_delta","index":2,"delta":{"type":"text_delta","text":"x"}})"},
            {R"({"type":"message_delta","delta":{"stop_reason":"refusal"}})"}},
           {"text: x", R"(provider_data: [{"text":"x"}])", "done: other -"}},
          {"not JSON is ignored", {{"event soup"}, {R"({"type":"ping"})"}}, {"done: stop -"}},
          {"overloaded without a message",
           {{R"({"type":"error","error":{"type":"overloaded_error"}})"}},
           {"error: [provider] Anthropic is overloaded right now. Try again in a few seconds. (unknown error)"}},
          {"another error",
           {{R"({"type":"error","error":{"type":"api_error","message":"Internal server error"}})"}},
           {"error: [provider] Anthropic stopped the response: Internal server error"}},
      },
      [] { return AnthropicStreamParser(); });
}

// ------------------------------------------- raw bodies cut at every byte offset

struct Body {
  const char* what;
  // The bytes as they would arrive from the network, with event names, comments and line ends. The
  // size counts bytes and not characters, so a cut can fall inside a letter.
  std::string body;
  // The four parsers are unrelated types, so each is hidden behind a function with one signature.
  // The parser is made inside the call, which gives each cut a fresh one.
  std::function<Lines(const std::vector<SseEvent>&)> run;
};

// Decodes one body delivered in two pieces. `cut` may be anything from 0 to the body's size: at
// either end one of the pieces is empty, and beyond the size `substr` throws.
std::vector<SseEvent> decode_split(const std::string& body, std::size_t cut) {
  // One decoder takes both pieces, since it has to remember the unfinished line or event of the
  // first until the second arrives.
  SseDecoder d;
  // Views into `body` are passed, so no piece is copied here; `body` outlives the calls.
  auto events = d.push(std::string_view(body).substr(0, cut));
  for (auto& e : d.push(std::string_view(body).substr(cut))) events.push_back(std::move(e));
  // The Gemini body ends without the blank line that closes an event, so its last event is still
  // open after both pushes. Leaving out this call would lose whatever the decoder holds back until
  // the end.
  if (auto last = d.finish()) events.push_back(std::move(*last));
  return events;
}

// Compares each cut with the same body decoded in one go, so what is tested is that the cut makes
// no difference; the contents of the records are the business of the tables above.
TEST(StreamParsers, BodiesCutAtEveryByteGiveTheSameRecords) {
  LanguageOverride en(1);
  // Each body has places where a cut is awkward: line ends of two bytes, a keep-alive comment, and
  // an event whose JSON is spread over two data lines that must be joined again. The letters
  // outside ASCII take several bytes; "€" takes three in UTF-8, so two of the cuts split it, and
  // the text must still come out whole.
  const std::vector<Body> bodies = {
      {"chat completions",
       "data: {\"choices\":[{\"delta\":{\"content\":\"Ș\xC8\x9B\"}}]}\r\n\r\n"
       ": keep-alive\n\n"
       "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c\",\"function\":{\"name\":\"f\",\"arguments\":\"{}\"}}]},\"finish_reason\":\"tool_calls\"}],\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":2}}\n\n"
       "data: [DONE]\n\n",
       [](const auto& e) { return test::drive(ChatStreamParser(false), e); }},
      {"Responses",
       "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"delta\":\"ăî\"}\n\n"
       "event: response.completed\ndata: {\"type\":\"response.completed\",\n"
       "data: \"response\":{\"usage\":{\"input_tokens\":1,\"output_tokens\":2}}}\n\n",
       [](const auto& e) { return test::drive(ResponsesStreamParser("OpenAI"), e); }},
      {"Gemini",
       "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Bună \"}]}}]}\r\n\r\n"
       "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"ziua\"}]},\"finishReason\":\"STOP\"}],\"usageMetadata\":{\"promptTokenCount\":4,\"candidatesTokenCount\":2}}",
       [](const auto& e) { return test::drive(GeminiStreamParser(), e); }},
      {"Anthropic",
       "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":5}}}\n\n"
       "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
       "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"€\"}}\n\n"
       "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":1}}\n\n"
       "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n",
       [](const auto& e) { return test::drive(AnthropicStreamParser(), e); }},
  };
  for (const auto& b : bodies) {
    SCOPED_TRACE(b.what);
    // Cutting at the full size hands over everything in the first piece and an empty second one,
    // which serves as the uncut reference.
    const Lines whole = b.run(decode_split(b.body, b.body.size()));
    // Must come before the checks below, which read the first and the last line; an answer needs
    // at least one text line and the closing one.
    ASSERT_GE(whole.size(), 2u);
    // Without this check and the next, a body that always ends in the same error would agree with
    // itself at each cut and pass. `rfind` with position 0 only looks at the start of the line, so
    // 0 means it begins with the prefix.
    EXPECT_EQ(whole.front().rfind("text: ", 0), 0u) << whole.front();
    EXPECT_EQ(whole.back().rfind("done: ", 0), 0u) << whole.back();
    // The end is included: a body of n bytes has n + 1 cuts, counting the ones before the first
    // byte and after the last.
    for (std::size_t cut = 0; cut <= b.body.size(); ++cut) {
      // ASSERT ends the test at the first cut that differs, and the message names its offset. With
      // EXPECT one fault could print a long answer hundreds of times.
      ASSERT_EQ(b.run(decode_split(b.body, cut)), whole) << "cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace corvane
