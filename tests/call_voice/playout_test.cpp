// The playout queue on a hand-moved clock.
#include <gtest/gtest.h>

#include <numeric>

#include "engine/playout/playout.hpp"

namespace corvane::engine {
namespace {

using std::chrono::milliseconds;

runtime::TimePoint t0() { return runtime::TimePoint(std::chrono::seconds(1000)); }

std::vector<std::int16_t> ramp(std::size_t n) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>(i % 30000);
  return v;
}

TEST(Playout, PlayedFollowsTheClockUpToWhatWasSent) {
  Playout p;
  p.samples = ramp(10000);
  p.sent = 4000;
  p.anchor = t0();
  auto step = playout_advance(p, t0() + milliseconds(100));
  ASSERT_EQ(step.played.size(), 1600u);
  EXPECT_EQ(step.played.front(), p.samples[0]);
  EXPECT_EQ(p.played, 1600u);
  EXPECT_EQ(p.played_total, 1600u);
  // Not paced: the rest of the queue goes out at once.
  EXPECT_EQ(step.to_send.size(), 6000u);
  EXPECT_EQ(p.sent, 10000u);

  // Far later the played position stops at the sent position and the anchor
  // is let go.
  step = playout_advance(p, t0() + std::chrono::seconds(10));
  EXPECT_EQ(step.played.size(), 8400u);
  EXPECT_EQ(p.played, 10000u);
  EXPECT_FALSE(p.anchor);
  EXPECT_TRUE(p.drained());
  step = playout_advance(p, t0() + std::chrono::seconds(11));
  EXPECT_TRUE(step.played.empty());
  EXPECT_TRUE(step.to_send.empty());
}

TEST(Playout, PacedQueueStaysAtMost240msAhead) {
  Playout p;
  p.paced = true;
  p.samples = ramp(10000);
  auto step = playout_advance(p, t0());
  ASSERT_EQ(step.to_send.size(), 3840u);
  EXPECT_EQ(step.to_send.back(), p.samples[3839]);
  EXPECT_EQ(*p.anchor, t0());
  // Same instant: 3840 ahead is beyond 160 ms, nothing more.
  step = playout_advance(p, t0());
  EXPECT_TRUE(step.to_send.empty());
  // 100 ms later 1600 were heard; 2240 ahead is under 160 ms, so the chunk
  // reaches 240 ms past the played position.
  step = playout_advance(p, t0() + milliseconds(100));
  EXPECT_EQ(step.played.size(), 1600u);
  EXPECT_EQ(step.to_send.size(), 1600u);
  EXPECT_EQ(p.sent, 5440u);
}

TEST(Playout, PausedQueueDoesNotMove) {
  Playout p;
  p.paced = true;
  p.samples = ramp(8000);
  playout_advance(p, t0());
  p.paused = true;
  auto step = playout_advance(p, t0() + milliseconds(200));
  EXPECT_TRUE(step.played.empty());
  EXPECT_TRUE(step.to_send.empty());
  EXPECT_EQ(p.played, 0u);
  EXPECT_EQ(p.sent, 3840u);
}

TEST(Playout, EmptyQueueSetsNoAnchor) {
  Playout p;
  auto step = playout_advance(p, t0());
  EXPECT_TRUE(step.to_send.empty());
  EXPECT_FALSE(p.anchor);
}

TEST(Playout, OpenSegmentReplacesOneWithoutAudio) {
  Playout p;
  playout_open_segment(p, 3, "O clipă…");
  playout_open_segment(p, 2, "Bună ziua!");
  ASSERT_EQ(p.segments.size(), 1u);
  EXPECT_EQ(p.segments[0].text, "Bună ziua!");
  EXPECT_EQ(p.segments[0].kind, 2);
  playout_push(p, ramp(100));
  playout_open_segment(p, 2, "A doua.");
  ASSERT_EQ(p.segments.size(), 2u);
  EXPECT_EQ(p.segments[1].first, 100u);
}

// A question segment of 1000 samples, then the given next segment.
Playout question_then(std::uint8_t next_kind, std::uint64_t played) {
  Playout p;
  playout_open_segment(p, 2, "Doriți să continuăm? ");
  playout_push(p, ramp(1000));
  playout_open_segment(p, next_kind, next_kind == 3 ? "O clipă…" : "Vă rog.");
  playout_push(p, ramp(40000));
  p.sent = p.samples.size();
  p.played = played;
  return p;
}

TEST(Playout, QuestionHeard) {
  struct Row {
    const char* name;
    std::uint8_t next_kind;
    std::uint64_t played;
    bool expected;
  };
  for (auto r : {Row{"question 60% played", 2, 600, true}, Row{"question 59% played", 2, 590, false},
                 Row{"next line just begun", 2, 1000 + 23999, true},
                 Row{"next line 1.5 s in", 2, 1000 + 24000, false},
                 Row{"filler right after the question", 3, 1000 + 100, true},
                 Row{"filler 1.5 s in", 3, 1000 + 24000, false}}) {
    Playout p = question_then(r.next_kind, r.played);
    EXPECT_EQ(playout_question_heard(p), r.expected) << r.name;
  }
}

TEST(Playout, QuestionAt59PercentNeedsAnEarlierQuestion) {
  auto make = [](const char* first, std::uint64_t played) {
    Playout p;
    playout_open_segment(p, 2, first);
    playout_push(p, ramp(500));
    playout_open_segment(p, 2, "Doriți să continuăm?");
    playout_push(p, ramp(1000));
    p.sent = p.samples.size();
    p.played = 500 + played;
    return p;
  };
  EXPECT_TRUE(playout_question_heard(make("Am notat.", 600)));
  EXPECT_FALSE(playout_question_heard(make("Am notat.", 590)));
  EXPECT_TRUE(playout_question_heard(make("Sunteți acolo?", 590)));
  EXPECT_FALSE(playout_question_heard(Playout{}));
  Playout filler_only;
  playout_open_segment(filler_only, 3, "Un moment?");
  playout_push(filler_only, ramp(100));
  filler_only.played = 100;
  EXPECT_FALSE(playout_question_heard(filler_only));
}

TEST(Playout, ResumePoint) {
  // A segment that has played at most 1.2 s starts again from its start.
  Playout p;
  playout_push(p, std::vector<std::int16_t>(1000, 500));
  playout_open_segment(p, 2, "A doua propoziție.");
  playout_push(p, std::vector<std::int16_t>(40000, 500));
  p.sent = p.played = 1000 + 19200;
  EXPECT_EQ(playout_resume_point(p), 1000u);
  // Further in, the quietest 10 ms of the last 0.6 s (the later one on a tie).
  p.played = 1000 + 30000;
  std::fill(p.samples.begin() + 24600, p.samples.begin() + 24760, 3);
  std::fill(p.samples.begin() + 27000, p.samples.begin() + 27160, 3);
  EXPECT_EQ(playout_resume_point(p), 27000u);
  // Without any segment the queue's start counts as the segment start.
  Playout bare;
  playout_push(bare, std::vector<std::int16_t>(30000, 100));
  bare.played = 25000;
  std::uint64_t at = playout_resume_point(bare);
  EXPECT_GE(at, 25000u - 9600u);
  EXPECT_LE(at + 160, 25000u);
}

}  // namespace
}  // namespace corvane::engine
