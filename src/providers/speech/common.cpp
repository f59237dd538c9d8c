/*
 * Turns event-stream synthesis answers into PCM chunks on a bounded channel, next to small helpers
 * for addresses, speeds, rates and JSON lookups. The spawning function creates the channel and
 * starts a detached task that owns the response, the provider's reader and the sending end. Body
 * bytes pass through the SSE decoder, each event goes to the reader, and the audio it returns is
 * decoded and sent. Failures travel down the same channel as items, after which the task returns.
 */
#include "providers/speech/common.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "audio/pcm_decode.hpp"
#include "providers/errors.hpp"
#include "util/text.hpp"

namespace corvane::speech {

std::string base_join(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string out(base);
  out += path;
  return out;
}

bool speed_differs(float speed) { return std::fabs(speed - 1.0f) > 0.001f; }

double round2(double v) { return std::round(v * 100.0) / 100.0; }

// The inner max comes first, so a speed that is not a number becomes lo. With limits 0.5 and 2,
// 1.256 gives 1.26 and 3 gives 2.
double speed_rounded(float speed, float lo, float hi) {
  return round2(static_cast<double>(std::min(hi, std::max(lo, speed))));
}

std::uint32_t rate_pick(std::uint32_t rate, std::initializer_list<std::uint32_t> accepted, std::uint32_t fallback) {
  return std::find(accepted.begin(), accepted.end(), rate) != accepted.end() ? rate : fallback;
}

bool blank(const std::optional<std::string>& text) { return !text || util::trim(*text).empty(); }

// Each turn consumes one "/" and the token after it. An empty pointer gives `v` itself, and the
// result points into `v`, so it must not outlive it.
const json::Value* json_at(const json::Value& v, std::string_view pointer) {
  const json::Value* cur = &v;
  std::size_t pos = 0;
  while (pos < pointer.size()) {
    if (pointer[pos] != '/') return nullptr;
    std::size_t next = pointer.find('/', pos + 1);
    if (next == std::string_view::npos) next = pointer.size();
    const std::string_view token = pointer.substr(pos + 1, next - pos - 1);
    if (cur->is_object()) {
      auto it = cur->find(token);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      // Nine digits at most keep the number within range for stoul, which would otherwise throw;
      // "-1" and an empty token are refused too.
      if (token.empty() || token.size() > 9 || token.find_first_not_of("0123456789") != std::string_view::npos) {
        return nullptr;
      }
      const std::size_t index = std::stoul(std::string(token));
      if (index >= cur->size()) return nullptr;
      cur = &(*cur)[index];
    } else {
      return nullptr;
    }
    pos = next;
  }
  return cur;
}

boost::asio::awaitable<void> sse_audio_task(HttpResponse response, std::unique_ptr<AudioEventReader> reader,
                                            std::uint32_t sample_rate, runtime::Sender<AudioStreamItem> sender) {
  // Decoder and carry live outside the loop because an event can span several body chunks and a
  // sample's two bytes can fall into different events.
  SseDecoder decoder;
  PcmByteCarry carry;
  // Each send is built before its co_await: g++ 12 may destroy a temporary
  // that sits in the co_await expression twice.
  auto forward = [&sender](AudioStreamItem item) { return sender.send(std::move(item)); };
  for (;;) {
    auto read = response.next_chunk(kStreamSilenceLimit);
    auto chunk = co_await std::move(read);
    if (!chunk) {
      auto send = forward(provider_error_from_transport(reader->label(), chunk.error()));
      co_await std::move(send);
      co_return;
    }
    if (chunk->kind == BodyChunk::Kind::silent) {
      auto send = forward(reader->silence_error());
      co_await std::move(send);
      co_return;
    }
    const bool body_ended = chunk->kind == BodyChunk::Kind::end;
    std::vector<SseEvent> events;
    if (body_ended) {
      // A last event without its closing blank line is still handled when the body ends.
      if (auto last = decoder.finish()) events.push_back(std::move(*last));
    } else {
      events = decoder.push(chunk->bytes);
      // Complete lines have already been taken out, so this bounds only the unfinished one.
      if (decoder.pending_bytes() > kSseLineLimit) {
        auto send = forward(sse_line_too_long_error(reader->label()));
        co_await std::move(send);
        co_return;
      }
    }
    bool ended = body_ended;
    for (const auto& ev : events) {
      AudioEventOutcome out = reader->on_event(ev);
      // An end from the reader drops the remaining events of the piece, whereas ends_after_piece
      // lets them be handled first.
      if (out.kind == AudioEventOutcome::Kind::end) co_return;
      if (out.kind == AudioEventOutcome::Kind::error) {
        auto send = forward(std::move(*out.error));
        co_await std::move(send);
        co_return;
      }
      if (out.kind == AudioEventOutcome::Kind::audio) {
        auto samples = pcm16le_decode_chunk(std::string_view(out.bytes), carry);
        // An event with a single byte may complete no sample; the byte waits in the carry and
        // nothing is sent.
        if (!samples.empty()) {
          auto send = forward(AudioChunk{std::move(samples), sample_rate});
          // A send that reports false stops the task, which also stops reading the body.
          if (!co_await std::move(send)) co_return;
        }
      }
      if (reader->ends_after_piece(ev)) ended = true;
    }
    if (ended) co_return;
  }
}

AudioStream sse_audio_spawn(HttpResponse response, std::unique_ptr<AudioEventReader> reader,
                            std::uint32_t sample_rate) {
  auto [tx, rx] = runtime::bounded_channel<AudioStreamItem>(kAudioStreamCapacity);
  // The context is taken before the response is moved into the task, since a moved-from response
  // can't be asked for it.
  boost::asio::io_context& io = response.io();
  runtime::spawn(io, sse_audio_task(std::move(response), std::move(reader), sample_rate, std::move(tx)),
                 runtime::SpawnOptions{runtime::current_language_override()})
      .detach();
  return std::move(rx);
}

}  // namespace corvane::speech
