#pragma once
// The playout queue: the agent audio queued for the caller since the queue
// was last emptied, how much of it went to the call leg, and how much the
// caller has heard by the clock. The session's 20 ms tick advances it;
// barge-in pauses, resumes or empties it. 16-bit mono at 16000 Hz; every
// position counts samples (16 per millisecond).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/clock.hpp"

namespace corvane::engine {

inline constexpr std::uint32_t kPlayoutRate = 16000;

// What a segment of queued speech is.
enum class SegmentKind : std::uint8_t {
  greeting = 0,
  scripted = 1,  // a scripted line that may not be interrupted
  reply = 2,
  filler = 3,
};

struct PlayoutSegment {
  std::string text;
  std::uint64_t first = 0;  // index of its first sample in the queue
  std::uint8_t kind = 2;
};

// played ≤ sent ≤ samples.size(); segment starts never decrease.
struct Playout {
  std::vector<std::int16_t> samples;
  std::vector<PlayoutSegment> segments;
  std::optional<runtime::TimePoint> anchor;
  std::uint64_t anchor_position = 0;
  std::uint64_t sent = 0;
  std::uint64_t played = 0;
  std::uint64_t played_total = 0;
  std::uint32_t pause_count = 0;
  bool paused = false;
  // Held to the clock: the call leg never holds more than 240 ms that the
  // caller has not heard. Set when the call has caller audio.
  bool paced = false;

  // Everything queued has been heard.
  bool drained() const { return played >= samples.size(); }
};

struct PlayoutStep {
  std::vector<std::int16_t> to_send;  // for the call leg
  std::vector<std::int16_t> played;   // heard since the last step
};

// One tick at `now`: moves the played position by the clock (never past
// what was sent) and hands out the next chunk (paced: at most 240 ms ahead
// of the played position, nothing while 160 ms or more are ahead).
PlayoutStep playout_advance(Playout& p, runtime::TimePoint now);

// The caller has just heard the agent ask a question: the current segment
// ends with "?" and is at least 60 % played, or the previous segment that is
// not a filler ends with "?" and the current one has played under 1.5 s.
bool playout_question_heard(const Playout& p);

// Where paused speech goes on: the start of the interrupted segment when at
// most 1.2 s of it was heard, else the quietest 10 ms of the last 0.6 s heard.
std::uint64_t playout_resume_point(const Playout& p);

// Starts a segment of new speech at the end of the queue; a last segment
// that has no audio yet is replaced instead.
void playout_open_segment(Playout& p, std::uint8_t kind, std::string text);

// Appends queued speech.
void playout_push(Playout& p, const std::vector<std::int16_t>& samples);

// Empties the queue (a barge-in cut the agent off).
void playout_clear(Playout& p);

}  // namespace corvane::engine
