// Language-model answer streams: a body of 2,000 events in each provider's
// form, decoded from event-stream text and turned into answer records by its
// parser, and the event-stream decoder alone. Reported per event.
#include <benchmark/benchmark.h>

#include <string>

#include "providers/anthropic/stream.hpp"
#include "providers/gemini/stream.hpp"
#include "providers/openai/chat_stream.hpp"
#include "providers/openai_responses/stream.hpp"
#include "providers/sse.hpp"

namespace corvane::bench {
namespace {

// Builds one synthetic answer body per provider form and measures what reading it costs. The body
// functions lay out event-stream text; parse_body cuts it into pieces, feeds them to an SseDecoder
// and passes the decoded events to that provider's parser. decode_only stops after the decoder and
// reads the same text as parse_responses, so the gap between those two is the parser's share. Each
// body must hold exactly kEvents events, because the per-event figures divide by this constant and
// not by a count of what came out.
constexpr int kEvents = 2000;

// Mostly text pieces with a tool call in the middle, as a spoken answer.
std::string chat_body() {
  std::string b;
  // 1,997 text chunks, then the tool call, the finish chunk and the [DONE] line: 2,000 events. An
  // event added below has to come off this bound.
  for (int i = 0; i < kEvents - 3; ++i)
    b += "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"cuvânt \"}}]}\n\n";
  b += "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"function\":{\"name\":\"book\",\"arguments\":\"{\\\"day\\\":\\\"mon\\\"}\"}}]}}]}\n\n";
  b += "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}],\"usage\":{\"prompt_tokens\":900,\"completion_tokens\":2000}}\n\n";
  b += "data: [DONE]\n\n";
  return b;
}

std::string responses_body() {
  std::string b;
  for (int i = 0; i < kEvents - 1; ++i)
    b += "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"item_id\":\"msg_1\",\"output_index\":0,\"content_index\":0,\"delta\":\"cuvânt \"}\n\n";
  b += "event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":{\"output\":[{\"type\":\"message\",\"id\":\"msg_1\"}],\"usage\":{\"input_tokens\":900,\"output_tokens\":2000}}}\n\n";
  return b;
}

std::string gemini_body() {
  std::string b;
  // These events end in CRLF, unlike those of the other three bodies, so a piece can also end
  // between a CR and its LF.
  for (int i = 0; i < kEvents - 1; ++i)
    b += "data: {\"candidates\":[{\"content\":{\"role\":\"model\",\"parts\":[{\"text\":\"cuvânt \"}]},\"index\":0}],\"usageMetadata\":{\"promptTokenCount\":900,\"candidatesTokenCount\":" + std::to_string(i) + "}}\r\n\r\n";
  b += "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\".\"}]},\"finishReason\":\"STOP\"}]}\r\n\r\n";
  return b;
}

std::string anthropic_body() {
  // Two opening events, 1,996 deltas and two closing events make 2,000. The input token count
  // comes in the first event, the output count in the last but one.
  std::string b = "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":900}}}\n\n"
                  "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n";
  for (int i = 0; i < kEvents - 4; ++i)
    b += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"cuvânt \"}}\n\n";
  b += "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":2000}}\n\n";
  b += "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  return b;
}

// Decodes the body in network-sized pieces and drives the parser over it.
template <typename P>
void parse_body(benchmark::State& state, const std::string& body) {
  std::size_t records = 0;
  for (auto _ : state) {
    // New in each pass: a stream that has been finished must not run into the next one.
    SseDecoder decoder;
    P parser;
    // A cut can fall anywhere, even inside a JSON string or between the two bytes of "â". substr
    // shortens the last piece to what is left.
    for (std::size_t at = 0; at < body.size(); at += 1400) {
      for (const auto& ev : decoder.push(std::string_view(body).substr(at, 1400))) {
        auto r = parser.on_event(ev);
        // A parse error counts as one record and does not stop the run.
        records += r ? r->size() : 1;
      }
    }
    records += parser.finish().size();
    benchmark::DoNotOptimize(records);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  // Rate and invert together give seconds per event: 10 passes are 20,000 events, and if they take
  // 0.01 s the value is 5e-7, printed as 500n.
  state.counters["ns_per_event"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kEvents,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The static body is built on the first call, ahead of the timed loop, and kept for the further
// calls the library makes while it settles on an iteration count.
void parse_responses(benchmark::State& s) { static const auto b = responses_body(); parse_body<ResponsesStreamParser>(s, b); }
void parse_chat(benchmark::State& s) { static const auto b = chat_body(); parse_body<ChatStreamParser>(s, b); }
void parse_gemini(benchmark::State& s) { static const auto b = gemini_body(); parse_body<GeminiStreamParser>(s, b); }
void parse_anthropic(benchmark::State& s) { static const auto b = anthropic_body(); parse_body<AnthropicStreamParser>(s, b); }

void decode_only(benchmark::State& state) {
  static const auto body = responses_body();
  std::size_t events = 0;
  for (auto _ : state) {
    SseDecoder decoder;
    for (std::size_t at = 0; at < body.size(); at += 1400)
      events += decoder.push(std::string_view(body).substr(at, 1400)).size();
    benchmark::DoNotOptimize(events);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  state.counters["ns_per_event"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kEvents,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(parse_responses)->Unit(benchmark::kMicrosecond);
BENCHMARK(parse_chat)->Unit(benchmark::kMicrosecond);
BENCHMARK(parse_gemini)->Unit(benchmark::kMicrosecond);
BENCHMARK(parse_anthropic)->Unit(benchmark::kMicrosecond);
BENCHMARK(decode_only)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane::bench
