#pragma once
// Playing the typing clip into a call: each 20 ms playout step asks the
// mixer what to add while the agent waits on a tool. The sound starts only
// for tools other than transferring and hanging up, once the tool has run
// 300 ms and the agent has been quiet for 250 ms; the caller speaking stops
// it at once, the agent's voice coming back fades it out underneath.
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/typing_sound/clip.hpp"
#include "runtime/clock.hpp"

namespace corvane::engine::typing_sound {

enum class TypingPhase : std::uint8_t { idle, playing, stopping };

// The typing sound of one call, owned by its session task.
struct TypingState {
  bool enabled = false;
  std::uint64_t position = 0;  // next read index into the clip (taken modulo its length)
  // The reply the state describes: its generation while one is in flight.
  std::optional<std::uint64_t> reply;
  std::optional<runtime::TimePoint> tool_started_at;
  std::optional<runtime::TimePoint> quiet_since;
  std::uint32_t segments_sent = 0;
  std::uint32_t segments_synthesized = 0;
  bool started = false;
  TypingPhase phase = TypingPhase::idle;
  std::uint64_t stop_at = 0;  // while stopping
  runtime::TimePoint started_at{};
  std::uint64_t produced = 0;
  std::uint64_t consumed = 0;
  std::deque<std::int16_t> lookahead;
  std::deque<std::int16_t> tail_leg;
  std::deque<std::int16_t> tail_record;
};

// What the playout step knows at one tick.
struct TypingInputs {
  bool reply_in_flight = false;
  std::uint64_t reply_generation = 0;
  bool agent_audible = false;  // queued agent audio not yet played
  bool audio_pending = false;  // the reply holds synthesised audio not yet handed over
  bool hold = false;           // caller speaking, barge-in, transfer, transcription, dictation hold
};

struct TypingOutput {
  std::vector<std::int16_t> ahead;  // to the call leg now
  std::vector<std::int16_t> due;    // whose playing time has come: recording and monitor
};

// 64-bit FNV-1a of the bytes.
std::uint64_t fnv1a64(std::string_view bytes);

// A call's initial state: its clip position is the first sample of the
// burst chosen by the call id (0 when the clip has no bursts or the sound
// is off).
TypingState typing_state_new(bool enabled, std::string_view call_id, const TypingClip* clip);

// A reply started a tool call (`reply`: its generation while in flight).
// Transferring and hanging up never start the sound; a later tool of the
// same reply keeps the first start time.
void typing_sound_note_tool(TypingState& state, std::optional<std::uint64_t> reply, std::string_view tool,
                            runtime::TimePoint now);

// Reply events of generation `generation`: a text segment handed to speech
// synthesis, a segment's synthesis finished, the end of a model round.
void typing_sound_on_segment(TypingState& state, std::uint64_t generation);
void typing_sound_on_synthesized(TypingState& state, std::uint64_t generation);
void typing_sound_on_done(TypingState& state, std::uint64_t generation);

// One playout step: decides start and stop, mixes any fade-out tail into
// the step's call-leg and recording blocks (in place), and returns the
// samples made this step and those now due. Nothing when the sound is off.
TypingOutput typing_sound_mix(TypingState& state, const TypingClip& clip, runtime::TimePoint now,
                              const TypingInputs& in, std::span<std::int16_t> leg_block,
                              std::span<std::int16_t> record_block);

}  // namespace corvane::engine::typing_sound
