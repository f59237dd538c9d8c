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

void session_audio_in(CallSession& s, transport::Audio audio);

// Time without caller audio, while an utterance is open: the instant it
// ends the utterance, once the patience has passed after a grace for the
// network (a stall's packets come late, in a burst), or without one after
// the sender said it is silent; none otherwise.
std::optional<runtime::TimePoint> session_caller_gap_due(const CallSession& s);
// Ends the utterance when that instant has come: as time, with the audio
// that came and no samples made up. Frames that come later, before it,
// continue the utterance as if they had never been late.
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
