// Streamed language-model answers: the event-stream decoder (under every
// streaming provider and MCP's HTTP streams), fed the input in pieces whose
// sizes come from its first bytes, and its events through each provider's
// stream parser as the reader task drives it.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "providers/anthropic/stream.hpp"
#include "providers/gemini/stream.hpp"
#include "providers/openai/chat_stream.hpp"
#include "providers/openai_responses/stream.hpp"
#include "providers/sse.hpp"

using namespace corvane;

namespace {

template <typename Parser>
void drive(Parser parser, const std::vector<SseEvent>& events) {
  for (const auto& event : events) {
    if (!parser.on_event(event).ok()) return;
  }
  (void)parser.finish();
  (void)parser.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  SseDecoder decoder;
  std::vector<SseEvent> events;
  std::size_t k = 0;
  for (std::size_t at = 0; at < size;) {
    const std::size_t n = std::min(size - at, 1 + std::size_t(k < size ? data[k++] : 255));
    for (auto& e : decoder.push(input.substr(at, n))) events.push_back(std::move(e));
    at += n;
  }
  if (auto last = decoder.finish()) events.push_back(std::move(*last));
  drive(AnthropicStreamParser(), events);
  drive(GeminiStreamParser(), events);
  drive(ResponsesStreamParser("OpenAI"), events);
  drive(ChatStreamParser(false), events);
  return 0;
}
