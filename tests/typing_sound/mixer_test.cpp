// The typing sound in a call: when it starts and stops, what it adds to the
// playout, on a manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/typing_sound/mixer.hpp"

namespace corvane::engine::typing_sound {
namespace {

using namespace std::chrono_literals;

// A clip whose samples are easy to predict.
TypingClip flat_clip(std::int16_t level) {
  TypingClip c;
  c.samples.assign(720000, level);
  c.spans = {{1000, 5000}, {20000, 30000}, {100000, 120000}};
  return c;
}

struct Tick {
  TypingOutput out;
  std::vector<std::int16_t> leg = std::vector<std::int16_t>(320, 0);
  std::vector<std::int16_t> record = std::vector<std::int16_t>(320, 0);
};

// One call's playout, a tick every 20 ms.
struct Playout {
  explicit Playout(TypingClip c, std::string call_id = "call-1")
      : clip(std::move(c)), state(typing_state_new(true, call_id, &clip)) {}

  Tick tick(TypingInputs in) {
    Tick t;
    t.out = typing_sound_mix(state, clip, now, in, t.leg, t.record);
    now += 20ms;
    return t;
  }
  // Ticks for `d`; the samples sent ahead over that time.
  std::size_t run(TypingInputs in, std::chrono::milliseconds d) {
    std::size_t ahead = 0;
    for (auto end = now + d; now < end;) ahead += tick(in).out.ahead.size();
    return ahead;
  }

  TypingClip clip;
  TypingState state;
  runtime::TimePoint now{std::chrono::seconds(1000)};
};

TypingInputs in_reply(std::uint64_t generation = 1) {
  TypingInputs in;
  in.reply_in_flight = true;
  in.reply_generation = generation;
  return in;
}

// Plays a tool of reply 1 until the sound has started; returns that tick.
Tick start_sound(Playout& p) {
  typing_sound_note_tool(p.state, 1, "cauta_programare", p.now);
  for (int i = 0; i < 100; ++i) {
    Tick t = p.tick(in_reply());
    if (!t.out.ahead.empty()) return t;
  }
  ADD_FAILURE() << "the sound never started";
  return {};
}

TEST(TypingMixer, StartsAfterThreeHundredMsOfToolWithFadeInAndSixtyMsAhead) {
  Playout p(flat_clip(10000));
  const auto tool_at = p.now;
  Tick first = start_sound(p);
  EXPECT_EQ(p.now - 20ms - tool_at, 300ms);
  EXPECT_EQ(p.state.phase, TypingPhase::playing);
  ASSERT_EQ(first.out.ahead.size(), 960u);  // 60 ms ahead of the playing time
  EXPECT_TRUE(first.out.due.empty());
  EXPECT_EQ(first.out.ahead[0], 0);
  EXPECT_EQ(first.out.ahead[120], 5000);  // halfway through the 15 ms fade-in
  EXPECT_EQ(first.out.ahead[240], 10000);
  // From then on, 320 samples a tick are made and 320 fall due.
  Tick next = p.tick(in_reply());
  EXPECT_EQ(next.out.ahead.size(), 320u);
  ASSERT_EQ(next.out.due.size(), 320u);
  EXPECT_EQ(std::vector<std::int16_t>(next.out.due.begin(), next.out.due.end()),
            std::vector<std::int16_t>(first.out.ahead.begin(), first.out.ahead.begin() + 320));
}

TEST(TypingMixer, NoSoundForClosingToolsShortToolsOrWhileTheAgentSpeaks) {
  for (const char* tool : {"inchide_apelul", "transfera_apelul"}) {
    Playout p(flat_clip(10000));
    typing_sound_note_tool(p.state, 1, tool, p.now);
    EXPECT_FALSE(p.state.tool_started_at) << tool;
    EXPECT_EQ(p.run(in_reply(), 3s), 0u) << tool;
  }
  {  // the tool finishes within 300 ms
    Playout p(flat_clip(10000));
    typing_sound_note_tool(p.state, 1, "cauta", p.now);
    p.run(in_reply(), 200ms);
    typing_sound_on_done(p.state, 1);
    EXPECT_EQ(p.run(in_reply(), 2s), 0u);
  }
  {  // the agent still speaks while the tool runs
    Playout p(flat_clip(10000));
    typing_sound_note_tool(p.state, 1, "cauta", p.now);
    TypingInputs speaking = in_reply();
    speaking.agent_audible = true;
    EXPECT_EQ(p.run(speaking, 2s), 0u);
  }
  {  // synthesis still owes a segment of the reply
    Playout p(flat_clip(10000));
    typing_sound_on_segment(p.state, 1);
    typing_sound_note_tool(p.state, 1, "cauta", p.now);
    EXPECT_EQ(p.run(in_reply(), 1s), 0u);
    typing_sound_on_synthesized(p.state, 1);
    EXPECT_GT(p.run(in_reply(), 100ms), 0u);
  }
  {  // the sound is off for the call
    TypingClip clip = flat_clip(10000);
    TypingState off = typing_state_new(false, "call-1", &clip);
    typing_sound_note_tool(off, 1, "cauta", {});
    EXPECT_FALSE(off.tool_started_at);
    std::vector<std::int16_t> leg(320), record(320);
    auto out = typing_sound_mix(off, clip, runtime::TimePoint(10s), in_reply(), leg, record);
    EXPECT_TRUE(out.ahead.empty());
  }
}

TEST(TypingMixer, CallerSpeakingStopsAtOnceWithoutTail) {
  Playout p(flat_clip(10000));
  start_sound(p);
  p.tick(in_reply());
  TypingInputs hold = in_reply();
  hold.hold = true;
  Tick t = p.tick(hold);
  EXPECT_EQ(p.state.phase, TypingPhase::idle);
  EXPECT_TRUE(t.out.ahead.empty());
  EXPECT_TRUE(t.out.due.empty());
  EXPECT_EQ(t.leg, std::vector<std::int16_t>(320, 0));
  EXPECT_EQ(t.record, std::vector<std::int16_t>(320, 0));
  EXPECT_TRUE(p.state.tail_leg.empty());
  EXPECT_TRUE(p.state.lookahead.empty());
}

TEST(TypingMixer, AgentAudioFadesTheSoundOutUnderItsSpeech) {
  Playout p(flat_clip(10000));
  start_sound(p);
  for (int i = 0; i < 5; ++i) p.tick(in_reply());
  TypingInputs speaking = in_reply();
  speaking.agent_audible = true;
  std::vector<std::int16_t> leg, record;
  for (int i = 0; i < 5; ++i) {
    Tick t = p.tick(speaking);
    EXPECT_TRUE(t.out.ahead.empty());
    leg.insert(leg.end(), t.leg.begin(), t.leg.end());
    record.insert(record.end(), t.record.begin(), t.record.end());
  }
  EXPECT_EQ(p.state.phase, TypingPhase::idle);
  EXPECT_EQ(leg, record);
  // 1280 samples of tail (80 ms), falling linearly from full level; then nothing.
  EXPECT_EQ(leg[0], 10000);
  EXPECT_EQ(leg[640], 5000);
  EXPECT_GT(leg[1279], 0);
  for (std::size_t i = 1280; i < leg.size(); ++i) ASSERT_EQ(leg[i], 0) << i;
  for (std::size_t i = 1; i < 1280; ++i) ASSERT_LE(leg[i], leg[i - 1]) << i;
}

TEST(TypingMixer, TheTailIsAddedToTheAgentsAudioWithSaturation) {
  Playout p(flat_clip(30000));
  start_sound(p);
  p.tick(in_reply());
  TypingInputs speaking = in_reply();
  speaking.agent_audible = true;
  Tick t;
  t.leg.assign(320, 10000);
  t.record.assign(320, -100);
  t.out = typing_sound_mix(p.state, p.clip, p.now, speaking, t.leg, t.record);
  EXPECT_EQ(t.leg[0], 32767);
  EXPECT_EQ(t.record[0], 29900);
}

TEST(TypingMixer, EndOfReplyFadesOutWithinEightyMsThenGoesIdle) {
  Playout p(flat_clip(10000));
  start_sound(p);
  p.tick(in_reply());
  const std::uint64_t produced = p.state.produced;
  Tick t = p.tick(TypingInputs{});  // the reply is over
  EXPECT_EQ(p.state.phase, TypingPhase::stopping);
  EXPECT_EQ(p.state.stop_at, produced);
  std::vector<std::int16_t> after(t.out.ahead.begin(), t.out.ahead.end());
  for (int i = 0; i < 20 && p.state.phase != TypingPhase::idle; ++i) {
    Tick more = p.tick(TypingInputs{});
    after.insert(after.end(), more.out.ahead.begin(), more.out.ahead.end());
  }
  EXPECT_EQ(p.state.phase, TypingPhase::idle);
  ASSERT_EQ(after.size(), 1280u);  // only the fade-out was made after the stop
  EXPECT_EQ(after[0], 10000);
  EXPECT_EQ(after[640], 5000);
  EXPECT_EQ(p.run(TypingInputs{}, 1s), 0u);
}

TEST(TypingMixer, ResumesAfterQuietWithinTheSameReply) {
  Playout p(flat_clip(10000));
  start_sound(p);
  typing_sound_on_done(p.state, 1);  // the tool round ended; the reply goes on
  TypingInputs speaking = in_reply();
  speaking.agent_audible = true;
  speaking.audio_pending = false;
  p.tick(speaking);  // agent audible with no tool pending: the reply's sound is over
  EXPECT_FALSE(p.state.started);
  EXPECT_EQ(p.run(in_reply(), 2s), 0u);
  // A new tool in the same reply starts it again.
  typing_sound_note_tool(p.state, 1, "alt_instrument", p.now);
  EXPECT_GT(p.run(in_reply(), 1s), 0u);
}

TEST(TypingMixer, SameCallIdSameBurstAndTheClipWrapsAfterFortyFiveSeconds) {
  TypingClip clip;
  clip.samples.resize(720000);
  for (std::size_t i = 0; i < clip.samples.size(); ++i) clip.samples[i] = std::int16_t(i % 20000 + 1);
  clip.spans = {{100, 900}, {5000, 9000}, {700000, 710000}};
  const TypingState a = typing_state_new(true, "CA-0001", &clip);
  const TypingState b = typing_state_new(true, "CA-0001", &clip);
  EXPECT_EQ(a.position, b.position);
  EXPECT_EQ(a.position, clip.spans[fnv1a64("CA-0001") % 3].first);
  EXPECT_EQ(typing_state_new(true, "", &clip).position, clip.spans[0xcbf29ce484222325ULL % 3].first);

  Playout p(clip, "CA-0001");
  p.state.position = 700000;
  const std::uint64_t begin = p.state.position;
  typing_sound_note_tool(p.state, 1, "cauta", p.now);
  std::vector<std::int16_t> played;
  for (auto end = p.now + 47s; p.now < end;) {
    Tick t = p.tick(in_reply());
    played.insert(played.end(), t.out.ahead.begin(), t.out.ahead.end());
  }
  ASSERT_GT(played.size(), clip.samples.size());
  for (std::size_t k : {std::size_t(240), std::size_t(19999), std::size_t(20000), std::size_t(20001),
                        clip.samples.size(), played.size() - 1}) {
    EXPECT_EQ(played[k], clip.samples[(begin + k) % clip.samples.size()]) << k;
  }
}

TEST(TypingNoteTool, KeepsTheFirstToolOfAReplyAndResetsForANewOne) {
  TypingClip clip = flat_clip(1);
  const runtime::TimePoint t0(100s);
  TypingState s = typing_state_new(true, "x", &clip);
  typing_sound_note_tool(s, 3, "a", t0);
  typing_sound_note_tool(s, 3, "b", t0 + 5s);
  EXPECT_EQ(s.tool_started_at, t0);
  s.started = true;
  s.segments_sent = 2;
  s.segments_synthesized = 1;
  typing_sound_note_tool(s, 4, "c", t0 + 9s);  // a new reply, start time still set
  EXPECT_EQ(s.reply, std::optional<std::uint64_t>(4));
  EXPECT_EQ(s.tool_started_at, t0 + 9s);
  EXPECT_FALSE(s.started);
  EXPECT_EQ(s.segments_sent, 0u);
  EXPECT_EQ(s.segments_synthesized, 0u);
  typing_sound_note_tool(s, std::nullopt, "d", t0 + 10s);  // no reply in flight is another identity
  EXPECT_EQ(s.reply, std::nullopt);
  EXPECT_EQ(s.tool_started_at, t0 + 10s);

  // Closing tools leave everything as it was, also as a reply's first tool.
  for (const char* tool : {"transfera_apelul", "inchide_apelul"}) {
    TypingState before = typing_state_new(true, "x", &clip);
    before.reply = 7;
    before.segments_sent = 1;
    TypingState after = before;
    typing_sound_note_tool(after, 8, tool, t0);
    EXPECT_EQ(after.reply, before.reply);
    EXPECT_EQ(after.segments_sent, 1u);
    EXPECT_FALSE(after.tool_started_at);
  }
  // With the sound off nothing changes, whatever the tool.
  TypingState off = typing_state_new(false, "x", &clip);
  typing_sound_note_tool(off, 1, "cauta", t0);
  EXPECT_EQ(off.reply, std::nullopt);
  EXPECT_FALSE(off.tool_started_at);
}

TEST(TypingNoteTool, ReplyEventsCountPerReplyAndStartAtOneAfterAReset) {
  TypingClip clip = flat_clip(1);
  TypingState s = typing_state_new(true, "x", &clip);
  typing_sound_on_segment(s, 1);
  typing_sound_on_segment(s, 1);
  typing_sound_on_synthesized(s, 1);
  EXPECT_EQ(s.segments_sent, 2u);
  EXPECT_EQ(s.segments_synthesized, 1u);
  typing_sound_on_synthesized(s, 2);
  EXPECT_EQ(s.segments_sent, 0u);
  EXPECT_EQ(s.segments_synthesized, 1u);
  typing_sound_note_tool(s, 2, "cauta", runtime::TimePoint(1s));
  typing_sound_on_done(s, 2);
  EXPECT_FALSE(s.tool_started_at);
}

}  // namespace
}  // namespace corvane::engine::typing_sound
