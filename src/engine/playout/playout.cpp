/*
 * Keeps one growing sample buffer and tracks by position what went to the call leg and what the
 * caller has heard. Speech enters by opening a segment and then pushing its samples; an advance
 * first moves `played` by the clock, then hands out more samples and moves `sent`. The question
 * test and the resume point only read this state and find the current segment from `played`.
 */
#include "engine/playout/playout.hpp"

#include <algorithm>
#include <chrono>

#include "util/text.hpp"

namespace corvane::engine {

namespace {

// Paced sending stops at 2560 samples ahead and refills to 3840, so a chunk holds over 1280
// samples (80 ms) unless the queue runs short.
constexpr std::uint64_t kAheadLimit = 2560;  // 160 ms
constexpr std::uint64_t kChunkReach = 3840;  // 240 ms past the played position
constexpr std::uint64_t kJustHeard = 24000;  // 1.5 s
constexpr std::uint64_t kRepeatWhole = 19200; // 1.2 s
constexpr std::uint64_t kQuietSearch = 9600;  // the last 0.6 s
constexpr std::uint64_t kQuietBlock = 160;    // 10 ms

std::vector<std::int16_t> slice(const std::vector<std::int16_t>& v, std::uint64_t from, std::uint64_t to) {
  return std::vector<std::int16_t>(v.begin() + static_cast<std::ptrdiff_t>(from),
                                   v.begin() + static_cast<std::ptrdiff_t>(to));
}

bool ends_with_question(const std::string& text) {
  std::string_view t = util::trim(text);
  return !t.empty() && t.back() == '?';
}

}  // namespace

PlayoutStep playout_advance(Playout& p, runtime::TimePoint now) {
  PlayoutStep step;
  if (p.paused) return step;
  const std::uint64_t queued = p.samples.size();
  if (p.anchor) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - *p.anchor).count();
    std::uint64_t elapsed = us < 0 ? 0 : static_cast<std::uint64_t>(us);
    // Measured from the anchor and not from the last tick, so rounding does not add up: 20 ms
    // after an anchor at position 0 gives 20000 * 16000 / 1000000 = 320.
    std::uint64_t target = std::min(p.anchor_position + elapsed * kPlayoutRate / 1000000, p.sent);
    if (target > p.played) {
      step.played = slice(p.samples, p.played, target);
      p.played_total += target - p.played;
      p.played = target;
    }
    // With everything sent also heard, the clock stops; otherwise the wait for more speech would
    // count as playing time.
    if (p.played >= p.sent) p.anchor.reset();
  }
  if (!p.anchor) {
    if (p.sent >= queued) return step;
    p.anchor = now;
    p.anchor_position = p.played;
  }
  std::uint64_t end = queued;
  if (p.paced) {
    if (p.sent >= p.played + kAheadLimit) return step;
    end = std::min(queued, p.played + kChunkReach);
  }
  if (end > p.sent) {
    step.to_send = slice(p.samples, p.sent, end);
    p.sent = end;
  }
  return step;
}

bool playout_question_heard(const Playout& p) {
  if (p.segments.empty()) return false;
  std::size_t current = 0;
  for (std::size_t i = 0; i < p.segments.size(); ++i)
    if (p.segments[i].first <= p.played) current = i;
  const PlayoutSegment& seg = p.segments[current];
  std::uint64_t end = current + 1 < p.segments.size() ? p.segments[current + 1].first : p.samples.size();
  std::uint64_t length = end > seg.first ? end - seg.first : 0;
  // A segment opened but still without audio has length 0; 1 avoids the division by zero.
  if (length == 0) length = 1;
  std::uint64_t heard = p.played > seg.first ? p.played - seg.first : 0;
  if (seg.kind != static_cast<std::uint8_t>(SegmentKind::filler) && ends_with_question(seg.text) &&
      static_cast<float>(heard) / static_cast<float>(length) >= 0.6f) {
    return true;
  }
  for (std::size_t i = current; i-- > 0;) {
    if (p.segments[i].kind == static_cast<std::uint8_t>(SegmentKind::filler)) continue;
    // The nearest earlier segment that is not a filler decides alone; `heard` counts the current
    // segment only.
    return ends_with_question(p.segments[i].text) && heard < kJustHeard;
  }
  return false;
}

std::uint64_t playout_resume_point(const Playout& p) {
  const std::uint64_t pos = std::min<std::uint64_t>(p.played, p.samples.size());
  std::uint64_t start = 0;
  for (const auto& seg : p.segments)
    if (seg.first <= pos) start = seg.first;
  if (pos - start <= kRepeatWhole) return start;
  // More than 19200 samples of the segment were heard here, so taking off 9600 cannot wrap below
  // zero.
  std::uint64_t from = std::max<std::uint64_t>(start, pos - kQuietSearch);
  if (pos - from < kQuietBlock) return pos;
  std::uint64_t best = from;
  std::uint64_t best_energy = UINT64_MAX;
  for (std::uint64_t b = from; b + kQuietBlock <= pos; b += kQuietBlock) {
    std::uint64_t energy = 0;
    for (std::uint64_t i = b; i < b + kQuietBlock; ++i) {
      auto x = static_cast<std::int64_t>(p.samples[i]);
      energy += static_cast<std::uint64_t>(x * x);
    }
    // On a tie the later block wins, which repeats less speech.
    if (energy <= best_energy) {
      best_energy = energy;
      best = b;
    }
  }
  return best;
}

void playout_open_segment(Playout& p, std::uint8_t kind, std::string text) {
  const std::uint64_t queued = p.samples.size();
  if (!p.segments.empty() && p.segments.back().first == queued) {
    p.segments.back().text = std::move(text);
    p.segments.back().kind = kind;
    return;
  }
  p.segments.push_back(PlayoutSegment{std::move(text), queued, kind});
}

void playout_push(Playout& p, const std::vector<std::int16_t>& samples) {
  p.samples.insert(p.samples.end(), samples.begin(), samples.end());
}

void playout_clear(Playout& p) {
  // The positions index `samples`, so they return to 0 together with it; `played_total` is kept
  // and goes on counting across queues.
  p.samples.clear();
  p.segments.clear();
  p.anchor.reset();
  p.anchor_position = 0;
  p.sent = 0;
  p.played = 0;
  p.paused = false;
}

}  // namespace corvane::engine
