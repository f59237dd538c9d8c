#pragma once
// The keyboard-typing clip the caller hears while the agent waits on a tool:
// 45 s of procedurally synthesised keystrokes, made once per process from a
// fixed seed so that every run (and every call id) sounds the same.
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace corvane::runtime {
class Runtime;
}

namespace corvane::engine::typing_sound {

inline constexpr std::uint32_t kClipRate = 16000;
inline constexpr double kClipSeconds = 45.0;
// The generator's seed: any constant, the same on every run.
inline constexpr std::uint64_t kClipSeed = 0x7C0A9E5D1B3F6482ULL;
// Loudness of the finished clip inside its bursts (-28 dBFS).
inline constexpr double kClipTargetRms = 0.03981072;

struct TypingClip {
  std::vector<std::int16_t> samples;
  // Bursts as (first sample, end sample), in time order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
};

// SplitMix64: uniform numbers are the top 24 bits of one output over 2^24;
// an integer draw takes a whole output.
struct TypingRng {
  std::uint64_t state = 0;
  std::uint64_t next();
  double uniform();
  // Box-Muller from two uniform draws; the logarithm never sees 0.
  double normal();
};

enum class KeyKind : std::uint8_t { normal = 0, space = 1, enter = 2 };

// Adds one click (at most 720 samples, never past the buffer's end) of the
// given kind at `start`; a press carries a delayed second transient.
void typing_key_click(std::span<float> buffer, KeyKind kind, bool press, std::uint64_t start, double amplitude,
                      TypingRng& rng);

// One special keystroke (space bar or enter): a press at `seconds` and a
// release 0.09-0.16 s later, with a random gain around `loudness` × the
// kind's factor (1.4 for enter, 1.25 otherwise). Appends the press's start
// sample to `keys`. Draws: gain (2), press click, release delay, release
// level, release click.
void typing_keystroke(std::uint32_t sample_rate, std::vector<std::uint64_t>& keys, std::span<float> buffer,
                      double seconds, KeyKind kind, double loudness, TypingRng& rng);

// Lays out the bursts, adds their clicks and finishes the clip (filters,
// loudness to -28 dBFS over the bursts, soft clipping, 16-bit samples).
TypingClip typing_clip_synthesize(std::uint64_t seed, double seconds);

// The process's clip: synthesised on `rt`'s blocking pool by the first
// caller; concurrent first callers wait for that one synthesis.
boost::asio::awaitable<std::shared_ptr<const TypingClip>> typing_clip(runtime::Runtime& rt);
// Starts the synthesis in the background (at start-up) so that a call
// rarely has to wait for it.
void typing_clip_warm(runtime::Runtime& rt);
// The clip if it is ready.
std::shared_ptr<const TypingClip> typing_clip_ready();

// Root mean square (full scale 1.0) over the spans of 16-bit samples.
double typing_spans_rms(std::span<const std::int16_t> samples,
                        const std::vector<std::pair<std::uint64_t, std::uint64_t>>& spans);

}  // namespace corvane::engine::typing_sound
