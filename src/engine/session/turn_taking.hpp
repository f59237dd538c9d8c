#pragma once
// Who speaks: the caller's final transcripts (real turns, back-channels,
// interruptions, noise, unclear lines), the agent pausing while the caller
// talks over it, resuming or being cut off, and what is kept of a cut reply.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/session/session.hpp"

namespace corvane::engine {

// A final transcript of one utterance.
void transcript_handle(CallSession& s, event::Transcript transcript);
// The outcome of transcription `seq` came (a transcript or a failure):
// true when its utterance was taken up again whole, so that the outcome
// counts for nothing; the place it held in a barge-in pause's count is
// given back.
bool transcription_superseded(CallSession& s, std::uint64_t seq);

// The caller started talking over interruptible agent audio.
void barge_in_pause(CallSession& s);
// The agent is cut off for good; `label` is the detail of `call:state`.
void barge_in_interrupt(CallSession& s, std::string label);
void caller_interrupted(CallSession& s);
// The overlapping speech was not a turn.
void barge_in_false(CallSession& s, std::string_view reason);
// The agent goes on after a pause, from a point the caller can follow.
void agent_resume(CallSession& s);

// The agent's audio is playing (not paused, not all heard).
bool agent_audible(const CallSession& s);

// Shortens the last agent message to what the caller heard (`fraction` of
// its words) and marks it as interrupted.
void history_truncate_interrupted(std::vector<ChatMessage>& history, double fraction, std::uint8_t language);

// Drops the facts of utterances whose transcript never came (120 s older
// than the newest).
void turn_facts_prune(VoiceState& v);

// The caller's words still being transcribed that may change the answer to
// the caller turn started at `at_ms` (real speech, or the rest of a sentence
// a stall cut): the start of the newest such utterance after it (`later`),
// or before it.
std::optional<std::uint64_t> caller_words_pending(const CallSession& s, std::uint64_t at_ms, bool later);

}  // namespace corvane::engine
