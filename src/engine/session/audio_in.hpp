#pragma once
// The caller's audio inside the session: recording, the level meter, the
// microphone while the agent speaks, the voice-activity detector with the
// patience of the moment, barge-in at the start of an utterance or later,
// the short sounds that let the agent go on, the live stream, and the
// transcription task of every finished utterance. Keypad digits too.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/session/harness.hpp"
#include "engine/session/session.hpp"

namespace corvane::engine {

void session_audio_in(CallSession& s, std::vector<std::int16_t> samples);

// Time without caller audio is silence: while an utterance (or its start)
// is open, the instant the next 20 ms of silence falls due, once no audio
// came for a little longer than the last audio lasted (jitter is not
// silence); none otherwise.
std::optional<runtime::TimePoint> session_caller_gap_due(const CallSession& s);
// Counts the silence due by now, frame by frame, as if it had arrived: the
// utterance ends at its patience and the turn is taken as after audio.
// Not while the detector's model step runs (it owns the detector then).
void session_caller_gap(CallSession& s);

void session_dtmf_in(CallSession& s, const std::string& digits);

// The end-of-speech patience for the moment and whether short answers may
// end sooner.
struct VadPatience {
  std::uint32_t end_of_turn_ms = 700;
  bool short_answer = false;
};
VadPatience vad_patience_for(const CallSession& s);

// Milliseconds of greeting audio played so far.
std::uint64_t playout_greeting_played_ms(const Playout& p);
// The agent audio now playing may not be interrupted.
bool playout_barge_guard(const CallSession& s);
// The agent counts as speaking (its audio plays, or a reply has speech queued).
bool agent_speaking(const CallSession& s);

}  // namespace corvane::engine
