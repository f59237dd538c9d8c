#pragma once
// Small pieces shared by the speech synthesis clients: joining a base
// address and a path, the speaking-speed rules, the choice of an output
// rate, strict Base64 and the reading of event-stream audio answers.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "i18n/text.hpp"
#include "json/value.hpp"
#include "base/result.hpp"
#include "providers/http/streams.hpp"

namespace corvane::speech {

// The base with every trailing "/" removed, immediately followed by `path`.
std::string base_join(std::string_view base, std::string_view path);

// True when the speaking speed differs from normal by more than 0.001
// (compared in single precision; a value that is not a number never does).
bool speed_differs(float speed);
// The speed limited to [lo, hi] (in single precision), then widened and
// rounded to two decimals, halves away from zero.
double speed_rounded(float speed, float lo, float hi);
// A double rounded to two decimals, halves away from zero.
double round2(double v);

// `rate` when it is one of `accepted`, else `fallback`.
std::uint32_t rate_pick(std::uint32_t rate, std::initializer_list<std::uint32_t> accepted, std::uint32_t fallback);

// True when the option is absent or holds only white space.
bool blank(const std::optional<std::string>& text);

// The value at a JSON pointer such as "/languages/0/code" (object members
// and array indices), when present.
const json::Value* json_at(const json::Value& v, std::string_view pointer);

// The audio answer of an event-stream synthesis, as its reader task sees
// it: each event gives audio bytes, nothing, the end, or the error that ends
// the stream.
struct AudioEventOutcome {
  enum class Kind { nothing, audio, end, error };
  Kind kind = Kind::nothing;
  std::string bytes;             // audio: raw 16-bit little-endian PCM
  std::optional<AppError> error;  // error

  static AudioEventOutcome none() { return {}; }
  static AudioEventOutcome audio(std::string b) { return {Kind::audio, std::move(b), std::nullopt}; }
  static AudioEventOutcome finished() { return {Kind::end, {}, std::nullopt}; }
  static AudioEventOutcome failed(AppError e) { return {Kind::error, {}, std::move(e)}; }
};

// What a provider's audio event reader offers the shared task.
struct AudioEventReader {
  virtual ~AudioEventReader() = default;
  virtual AudioEventOutcome on_event(const SseEvent& ev) = 0;
  // Whether an event of the piece just handled ends the answer after the
  // piece (the data "[DONE]").
  virtual bool ends_after_piece(const SseEvent& ev) const { (void)ev; return false; }
  // The error of 30 s without data.
  virtual AppError silence_error() const = 0;
  // The label the transport words its failures with.
  virtual std::string_view label() const = 0;
};

// Reads an event-stream body, hands each event to the reader and turns its
// audio into AudioChunk items at `sample_rate` (an odd byte carried to the
// next event). 30 s without a piece: the reader's silence error; a read
// failure: the transport's error; both end the stream, as do the reader's
// end and error. Waiting for room in the channel is not silence.
boost::asio::awaitable<void> sse_audio_task(HttpResponse response, std::unique_ptr<AudioEventReader> reader,
                                            std::uint32_t sample_rate, runtime::Sender<AudioStreamItem> sender);

// Spawns sse_audio_task detached (with the caller's interface language) on
// a channel of 32 items and returns the receiving side.
AudioStream sse_audio_spawn(HttpResponse response, std::unique_ptr<AudioEventReader> reader,
                            std::uint32_t sample_rate);

}  // namespace corvane::speech
