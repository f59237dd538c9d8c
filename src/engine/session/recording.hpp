#pragma once
// The call's recording as the session feeds it: caller frames (mixed with
// the agent audio heard before them) and agent audio, kept in the order they
// happened and handed to the call's writer in batches of about 100 ms. One
// writer job per frame cost each call two thread hand-overs every 20 ms.
// Stretches without caller audio (keypad events in its place, a phone quiet
// while its user is) are filled with silence by the session's clock, so the
// recording lasts as long as the call and the agent is heard where it spoke.
#include <cstdint>
#include <span>

#include "engine/session/session.hpp"

namespace corvane::engine {

// A caller frame: written mixed with the agent audio queued before it.
void recording_caller_frame(CallSession& s, std::span<const std::int16_t> samples);
// Agent audio the caller heard.
void recording_agent_audio(CallSession& s, std::vector<std::int16_t> samples);
// Hands what is batched to the writer (before the recording is finished).
void recording_flush(CallSession& s);
// Silence up to now on the caller's side, however short the gap: the
// recording ends as long as the call.
void recording_close_gap(CallSession& s);

}  // namespace corvane::engine
