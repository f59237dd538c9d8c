#pragma once
// The call's recording as the session feeds it: caller frames (mixed with
// the agent audio heard before them) and agent audio, kept in the order they
// happened and handed to the call's writer in batches of about 100 ms. One
// writer job per frame cost each call two thread hand-overs every 20 ms.
// The caller's side is the caller's own time: a frame follows the one
// before it, however late it came (a network that held packets back), and
// silence fills only the time no audio of the caller covers: a pause or
// lost packets that the sender's clock shows, the time before a stream
// begins, and the end of the call. The agent is placed where it was heard.
// So the recording lasts as long as the call and holds no silence that the
// caller did not make, with one exception that keeps memory bounded: the
// agent's audio waits at most 10 s (more than any network holds back) for
// the caller's side to reach it. Past that the side goes on in silence, so
// the agent's audio reaches the file, and the caller's late audio follows
// that silence when it comes, every sample of it, never dropped: the
// recording then runs longer than the call, until pauses that the sender's
// clock shows take up the difference.
#include <cstdint>
#include <optional>
#include <span>

#include "engine/session/session.hpp"

namespace corvane::engine {

// What is known of the time before a caller frame.
struct CallerFrameGap {
  // None: nothing (the first frame of a stream): a lag longer than a
  // network's jitter is silence. Else the time the caller's own clock says
  // no audio covers (0: the frame follows the one before).
  std::optional<std::uint32_t> silent_ms;
  // When the frame came; none: now.
  std::optional<runtime::TimePoint> received;
};
// A caller frame: written mixed with the agent audio queued before it.
void recording_caller_frame(CallSession& s, std::span<const std::int16_t> samples, CallerFrameGap gap = {0});
// The sender says it is silent: its side is silence up to when it said so
// (`received`; none: now).
void recording_caller_silent(CallSession& s, std::optional<runtime::TimePoint> received = std::nullopt);
// Agent audio the caller heard.
void recording_agent_audio(CallSession& s, std::vector<std::int16_t> samples);
// Hands what is batched to the writer (before the recording is finished).
void recording_flush(CallSession& s);
// Silence up to now on the caller's side, however short the gap: the
// recording ends as long as the call.
void recording_close_gap(CallSession& s);

}  // namespace corvane::engine
