#pragma once
// Reading tasks of streamed provider answers. Each owns the response and
// the sending side of a bounded channel; the consumer owns the receiving
// side, reads items at its own pace and ends the task by dropping it (the
// task stops at its next send). A full channel holds the reading back.
#include <concepts>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "models/results/sample_sink.hpp"
#include "providers/errors.hpp"
#include "providers/http/client.hpp"
#include "providers/llm_event.hpp"
#include "providers/sse.hpp"
#include "runtime/channel.hpp"
#include "runtime/task.hpp"

namespace corvane {

// Silence that ends a streamed answer (no byte at all for this long).
inline constexpr runtime::Duration kStreamSilenceLimit = std::chrono::seconds(30);
// Longest unfinished event-stream line kept while waiting for its end.
inline constexpr std::size_t kSseLineLimit = 4u << 20;
inline constexpr std::size_t kAudioStreamCapacity = 32;
inline constexpr std::size_t kLlmStreamCapacity = 64;

// ---------------------------------------------------------------- audio

using AudioStreamItem = std::variant<AudioChunk, AppError>;
using AudioStream = runtime::Receiver<AudioStreamItem>;

// Reads a raw 16-bit little-endian mono PCM body piece by piece and sends
// each piece's samples as an AudioChunk at `sample_rate` (an odd byte is
// carried to the next piece). 30 s without a piece: one `timeout` error
// "{label} stopped sending audio."; a read failure: one transport error.
boost::asio::awaitable<void> pcm_stream_task(HttpResponse response, std::string label, std::uint32_t sample_rate,
                                             runtime::Sender<AudioStreamItem> sender);

// Spawns pcm_stream_task detached on a channel of 32 items and returns the
// receiving side. Never fails; problems arrive as the stream's last item.
AudioStream http_spawn_stream(std::string label, HttpResponse response, std::uint32_t sample_rate);

// ---------------------------------------------------------------- event streams

// What a provider's stream parser offers the reader task: `on_event` turns
// one server-sent event into records (or the error that ends the answer);
// `finish` gives the closing records of a complete answer, once.
template <typename P>
concept StreamParser = requires(P& p, const SseEvent& ev) {
  { p.on_event(ev) } -> std::same_as<Result<std::vector<LlmStreamEvent>>>;
  { p.finish() } -> std::same_as<std::vector<LlmStreamEvent>>;
};

// "{label} stopped responding (no data for 30 s)."
AppError sse_silence_error(std::string_view label);
// An event-stream line longer than kSseLineLimit: the body is unusable.
AppError sse_line_too_long_error(std::string_view label);
// Data "[DONE]" (trimmed) or the event name "message_stop".
bool sse_end_marker(const SseEvent& ev);

// Reads an event-stream body, decodes its events, hands each to the parser
// and forwards the records; at an end marker or the end of the body sends
// the parser's closing records. A parser error, a read failure or 30 s of
// silence sends one error and ends; a dropped receiver ends it at the next
// send. Time spent waiting for room in the channel is not silence.
template <StreamParser P>
boost::asio::awaitable<void> sse_stream_task(HttpResponse response, runtime::Sender<LlmStreamItem> sender,
                                             std::string label, P parser) {
  SseDecoder decoder;
  // Each send is built before its co_await: g++ 12 may destroy a temporary
  // that sits in the co_await expression twice.
  auto forward = [&sender](LlmStreamItem item) { return sender.send(std::move(item)); };
  for (;;) {
    auto read = response.next_chunk(kStreamSilenceLimit);
    auto chunk = co_await std::move(read);
    if (!chunk) {
      auto send = forward(provider_error_from_transport(label, chunk.error()));
      co_await std::move(send);
      co_return;
    }
    if (chunk->kind == BodyChunk::Kind::silent) {
      auto send = forward(sse_silence_error(label));
      co_await std::move(send);
      co_return;
    }
    const bool body_ended = chunk->kind == BodyChunk::Kind::end;
    std::vector<SseEvent> events;
    if (body_ended) {
      if (auto last = decoder.finish()) events.push_back(std::move(*last));
    } else {
      events = decoder.push(chunk->bytes);
      if (decoder.pending_bytes() > kSseLineLimit) {
        auto send = forward(sse_line_too_long_error(label));
        co_await std::move(send);
        co_return;
      }
    }
    bool ended = body_ended;
    for (const auto& ev : events) {
      auto records = parser.on_event(ev);
      if (!records) {
        auto send = forward(std::move(records).error());
        co_await std::move(send);
        co_return;
      }
      for (auto& r : records.value()) {
        auto send = forward(std::move(r));
        if (!co_await std::move(send)) co_return;
      }
      if (sse_end_marker(ev)) ended = true;
    }
    if (ended) break;
  }
  auto closing = parser.finish();
  for (auto& r : closing) {
    auto send = forward(std::move(r));
    if (!co_await std::move(send)) co_return;
  }
}

// Spawns sse_stream_task detached (with the caller's interface language)
// on a channel of 64 items and returns the receiving side.
template <StreamParser P>
LlmEventStream sse_request_spawn(std::string label, HttpResponse response, P parser) {
  auto [tx, rx] = runtime::bounded_channel<LlmStreamItem>(kLlmStreamCapacity);
  boost::asio::io_context& io = response.io();
  runtime::spawn(io, sse_stream_task<P>(std::move(response), std::move(tx), std::move(label), std::move(parser)),
                 runtime::SpawnOptions{runtime::current_language_override()})
      .detach();
  return std::move(rx);
}

namespace texts {
extern const i18n::Text kAudioStreamStopped;
extern const i18n::Text kSseStreamSilent;
}  // namespace texts

}  // namespace corvane
