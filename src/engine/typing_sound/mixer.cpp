/*
 * Decides at each playout step whether the typing sound starts, goes on, fades or stops, and
 * produces its samples. Reply events only update the counters and times in the state; the mix step
 * reads them, picks one action, mixes any fade-out tail and then generates ahead of the clock.
 * Each generated sample is delivered twice: at once in `ahead`, and through the lookahead queue in
 * `due` when its playing time comes. The state has no lock, so calls on one state must not
 * overlap.
 */
#include "engine/typing_sound/mixer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace corvane::engine::typing_sound {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr std::uint64_t kFadeIn = 240;     // 15 ms
constexpr std::uint64_t kFadeOut = 1280;   // 80 ms
constexpr std::uint64_t kAhead = 960;      // 60 ms

// A new reply (or its end) forgets what the state knew of the last one.
void round_check(TypingState& s, std::optional<std::uint64_t> reply) {
  // Two empty optionals compare equal, so repeated steps without a reply reset nothing. Phase and
  // queues are left alone on a change; the mix step ends a sound that is still playing.
  if (s.reply == reply) return;
  s.reply = reply;
  s.tool_started_at.reset();
  s.started = false;
  s.segments_sent = 0;
  s.segments_synthesized = 0;
}

// The position moves with every sample made and isn't rewound on a stop, so the next start
// continues further into the clip.
std::int16_t clip_sample(TypingState& s, const TypingClip& clip) {
  if (clip.samples.empty()) return 0;
  std::int16_t v = clip.samples[s.position % clip.samples.size()];
  s.position = (s.position + 1) % clip.samples.size();
  return v;
}

std::int16_t to_pcm(double x) { return std::int16_t(std::trunc(std::clamp(x, -32768.0, 32767.0))); }

// Gain is 1 up to `stop_at`, then falls in a straight line to 0 over 1280 samples: 320 samples
// past it gives 0.75. The comparison keeps the unsigned subtraction from wrapping.
double fade_out(std::uint64_t index, std::uint64_t stop_at) {
  const double over = index > stop_at ? double(index - stop_at) : 0.0;
  return 1.0 - std::min(over / double(kFadeOut), 1.0);
}

void start(TypingState& s, runtime::TimePoint now) {
  s.phase = TypingPhase::playing;
  s.lookahead.clear();
  s.started_at = now;
  s.produced = 0;
  s.consumed = 0;
  // Remembered for the rest of the reply, so a restart after a pause needn't wait for the 300 ms
  // tool rule again.
  s.started = true;
  s.tail_leg.clear();
  s.tail_record.clear();
}

void hard_stop(TypingState& s) {
  s.phase = TypingPhase::idle;
  s.lookahead.clear();
}

// Drops the queued samples and renders a complete 80 ms fade at once into two equal tails. They
// are separate queues because each is drained by its own block.
void fade_stop(TypingState& s, const TypingClip& clip) {
  const bool was_stopping = s.phase == TypingPhase::stopping;
  s.phase = TypingPhase::idle;
  s.lookahead.clear();
  for (std::uint64_t i = 0; i < kFadeOut; ++i) {
    // The fade-in carries on from `produced`, so a sound stopped halfway through it, at sample
    // 120, starts its fade at half level and doesn't jump.
    double v = double(clip_sample(s, clip)) * (1.0 - double(i) / double(kFadeOut)) *
               std::min(double(s.produced + i) / double(kFadeIn), 1.0);
    // If a stop was already under way, its ramp still applies, so the level doesn't leap back up.
    if (was_stopping) v *= fade_out(s.produced + i, s.stop_at);
    const std::int16_t pcm = to_pcm(v);
    s.tail_leg.push_back(pcm);
    s.tail_record.push_back(pcm);
  }
}

// Adds in int and saturates, as a 16-bit sum could wrap. What doesn't fit stays for later steps:
// 1280 samples last four blocks of 320.
void mix_tail(std::deque<std::int16_t>& tail, std::span<std::int16_t> block) {
  for (std::size_t i = 0; i < block.size() && !tail.empty(); ++i) {
    block[i] = std::int16_t(std::clamp(int(block[i]) + int(tail.front()), -32768, 32767));
    tail.pop_front();
  }
}

}  // namespace

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // Read as unsigned so that bytes above 127 aren't sign-extended into the upper bits of the hash.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

TypingState typing_state_new(bool enabled, std::string_view call_id, const TypingClip* clip) {
  TypingState s;
  s.enabled = enabled;
  if (enabled && clip && !clip->spans.empty()) {
    s.position = clip->spans[fnv1a64(call_id) % clip->spans.size()].first;
  }
  return s;
}

void typing_sound_note_tool(TypingState& state, std::optional<std::uint64_t> reply, std::string_view tool,
                            runtime::TimePoint now) {
  // Returns before `round_check`, so these two tools leave the state untouched.
  if (!state.enabled || tool == "transfera_apelul" || tool == "inchide_apelul") return;
  round_check(state, reply);
  if (!state.tool_started_at) state.tool_started_at = now;
}

void typing_sound_on_segment(TypingState& state, std::uint64_t generation) {
  if (!state.enabled) return;
  round_check(state, generation);
  ++state.segments_sent;
}

void typing_sound_on_synthesized(TypingState& state, std::uint64_t generation) {
  if (!state.enabled) return;
  round_check(state, generation);
  ++state.segments_synthesized;
}

void typing_sound_on_done(TypingState& state, std::uint64_t generation) {
  if (!state.enabled) return;
  round_check(state, generation);
  // `started` is kept, so a sound already playing goes on after the round until the agent is
  // heard.
  state.tool_started_at.reset();
}

TypingOutput typing_sound_mix(TypingState& s, const TypingClip& clip, runtime::TimePoint now, const TypingInputs& in,
                              std::span<std::int16_t> leg_block, std::span<std::int16_t> record_block) {
  TypingOutput out;
  if (!s.enabled) return out;

  // 1-2. The reply, and how long the agent has been quiet.
  round_check(s, in.reply_in_flight ? std::optional<std::uint64_t>(in.reply_generation) : std::nullopt);
  // Once the agent speaks with no tool pending, a new sound needs a new tool and its full wait.
  if (in.agent_audible && !s.tool_started_at) s.started = false;
  // Moves forward while the agent is audible or a hold lasts, so quiet is measured from the last
  // such step. The first step also begins at zero quiet.
  if (in.agent_audible || in.hold || !s.quiet_since) s.quiet_since = now;
  const bool briefly_quiet = now - *s.quiet_since < milliseconds(250);
  const bool tool_wait_over = s.tool_started_at && now - *s.tool_started_at >= milliseconds(300);
  // With 3 segments sent and 2 synthesised, speech is about to arrive, so the sound doesn't start.
  const bool start_rule = !briefly_quiet && !in.agent_audible && !in.hold && !in.audio_pending &&
                          s.segments_sent <= s.segments_synthesized;

  // 3-8. Decide.
  enum class Act { keep, start, hard, fade, stopping } act = Act::keep;
  const bool idle = s.phase == TypingPhase::idle;
  // Three cases follow: the sound has begun in this reply, a tool runs but the sound hasn't begun,
  // or nothing calls for it. In each one a hold outranks the agent's voice.
  if (in.reply_in_flight && s.started) {
    if (idle) {
      if (start_rule) act = Act::start;
    } else if (in.hold) {
      act = Act::hard;
    } else if (in.agent_audible) {
      act = Act::fade;
    }
  } else if (in.reply_in_flight && s.tool_started_at && !s.started) {
    if (idle) {
      if (start_rule && tool_wait_over) act = Act::start;
    } else if (in.hold) {
      act = Act::hard;
    } else if (in.agent_audible) {
      act = Act::fade;
    } else if (!tool_wait_over && s.phase == TypingPhase::playing) {
      // A sound left from an earlier reply is wound down while the new tool is still under 300 ms.
      act = Act::stopping;
    }
  } else if (!idle) {
    if (in.hold) {
      act = Act::hard;
    } else if (in.agent_audible) {
      act = Act::fade;
    } else if (s.phase == TypingPhase::playing) {
      // Only from `playing`: marking a stop again would move `stop_at` and restart the fade.
      act = Act::stopping;
    }
  }
  switch (act) {
    case Act::start:
      start(s, now);
      break;
    case Act::stopping:
      s.phase = TypingPhase::stopping;
      // Samples already sent ahead keep their level; the fade begins with the next one made.
      s.stop_at = s.produced;
      break;
    case Act::hard:
      hard_stop(s);
      break;
    case Act::fade:
      fade_stop(s, clip);
      break;
    case Act::keep:
      break;
  }
  // Also needed when the phase is already idle, since a tail from an earlier step may still be
  // draining.
  if (in.hold) {
    s.tail_leg.clear();
    s.tail_record.clear();
  }

  // 9. The fade-out tail goes under the agent's audio.
  mix_tail(s.tail_leg, leg_block);
  mix_tail(s.tail_record, record_block);

  // 10. Generate up to 60 ms ahead of the playing time.
  if (s.phase == TypingPhase::idle) return out;
  // Elapsed time as a sample count, where 20 ms gives 320. The first step has target 0 and makes
  // 960 samples with none due; 20 ms later 320 are due and 320 more are made.
  const auto us = duration_cast<microseconds>(now - s.started_at).count();
  const std::uint64_t target = us <= 0 ? 0 : std::uint64_t(us) * 16000 / 1000000;
  const std::uint64_t due_end = std::min(s.produced, target);
  const std::uint64_t due_count = due_end > s.consumed ? due_end - s.consumed : 0;
  const bool stopping = s.phase == TypingPhase::stopping;
  std::uint64_t new_end = target + kAhead;
  if (stopping) new_end = std::min(new_end, s.stop_at + kFadeOut);
  // Never below `produced`, or the unsigned subtraction in the next line would wrap.
  new_end = std::max(new_end, s.produced);
  out.ahead.reserve(new_end - s.produced);
  for (std::uint64_t index = s.produced; index < new_end; ++index) {
    double v = double(clip_sample(s, clip)) * std::min(double(index) / double(kFadeIn), 1.0);
    if (stopping) v *= fade_out(index, s.stop_at);
    out.ahead.push_back(to_pcm(v));
  }
  // The lookahead holds exactly the samples from `consumed` to `produced`, so `due_count` can't
  // exceed its size. It is read before this step's samples are appended.
  out.due.assign(s.lookahead.begin(), s.lookahead.begin() + std::ptrdiff_t(due_count));
  s.lookahead.erase(s.lookahead.begin(), s.lookahead.begin() + std::ptrdiff_t(due_count));
  s.consumed += due_count;
  s.produced = new_end;
  s.lookahead.insert(s.lookahead.end(), out.ahead.begin(), out.ahead.end());
  // Stays in `stopping` until the queue is empty, so the last 60 ms still reach `due`.
  if (stopping && new_end >= s.stop_at + kFadeOut && s.lookahead.empty()) s.phase = TypingPhase::idle;
  return out;
}

}  // namespace corvane::engine::typing_sound
