/*
 * Feeds call_latency_fill hand-made inputs and checks the stage means and the single switch list
 * it returns. An input holds the call's start instant, chains of switches, and for each stage two
 * sample lists: those behind the stage mean and those measured after its last switch. The switches
 * of the chains are merged by instant, and each is given its offset from the start in
 * milliseconds. Time points are built from constants, so the results don't depend on a running
 * clock.
 */
#include <gtest/gtest.h>

#include "models/call/latency_fill.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

StageConfig cfg(std::string provider) { return StageConfig{StageKind::cloud, std::move(provider), "m", std::nullopt}; }

RecordedSwitch sw(PipelineStage stage, std::string to, Clock::time_point at, std::string cause = "boom") {
  return RecordedSwitch{stage, cfg(std::move(to)), std::move(cause), at};
}

// The stage's numeric value serves as its index into samples.
constexpr auto kStt = static_cast<std::size_t>(PipelineStage::stt);
constexpr auto kLlm = static_cast<std::size_t>(PipelineStage::llm);
constexpr auto kTts = static_cast<std::size_t>(PipelineStage::tts);

TEST(LatencyFill, NothingMeasuredStoresNothing) {
  LatencyInputs in{Clock::time_point{}, {{}, {}, {}}, {}};
  EXPECT_FALSE(call_latency_fill(in).has_value());
}

TEST(LatencyFill, MeansAreIntegerMeansRoundedDownWithoutOverflow) {
  LatencyInputs in{Clock::time_point{}, {}, {}};
  in.samples[kStt].all = {100, 101};                       // 100.5 -> 100
  // The sum is 8589934591, a third of which is 2863311530 rounded down; a 32-bit sum would wrap to
  // 4294967295 and give 1431655765.
  in.samples[kLlm].all = {4294967295u, 4294967295u, 1u};   // sum beyond 32 bits
  auto out = call_latency_fill(in);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stt_ms, 100u);
  EXPECT_EQ(out->llm_ms, 2863311530u);
  // No samples means no value, which keeps a stage that wasn't measured apart from a mean of 0.
  EXPECT_FALSE(out->tts_ms);
  EXPECT_TRUE(out->switches.empty());
}

TEST(LatencyFill, SwitchesOfAllChainsSortedByInstantAcrossStages) {
  const Clock::time_point t0{10s};
  LatencyInputs in{t0, {}, {}};
  // Collected in chain order stt, llm, tts; the tts switch happened first.
  in.chains = {{}, {sw(PipelineStage::llm, "b", t0 + 2500ms)}, {sw(PipelineStage::tts, "c", t0 + 1200ms)}};
  auto out = call_latency_fill(in);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->switches.size(), 2u);
  EXPECT_EQ(out->switches[0].stage, PipelineStage::tts);
  EXPECT_EQ(out->switches[0].at_ms, 1200);
  EXPECT_EQ(out->switches[1].stage, PipelineStage::llm);
  EXPECT_EQ(out->switches[1].at_ms, 2500);
  EXPECT_EQ(out->switches[1].to.provider, "b");
  EXPECT_EQ(out->switches[1].cause, "boom");
}

// The sort has to be stable: with equal instants, the order of the chains is all that decides.
TEST(LatencyFill, EqualInstantsKeepCollectionOrder) {
  const Clock::time_point t0{};
  LatencyInputs in{t0, {}, {}};
  in.chains = {{sw(PipelineStage::stt, "a", t0 + 5ms)}, {sw(PipelineStage::llm, "b", t0 + 5ms)},
               {sw(PipelineStage::tts, "c", t0 + 5ms)}};
  auto out = call_latency_fill(in);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->switches.size(), 3u);
  EXPECT_EQ(out->switches[0].to.provider, "a");
  EXPECT_EQ(out->switches[1].to.provider, "b");
  EXPECT_EQ(out->switches[2].to.provider, "c");
}

TEST(LatencyFill, AtMsRoundsDownAndNeverGoesNegative) {
  const Clock::time_point t0{100s};
  LatencyInputs in{t0, {}, {}};
  in.chains = {{sw(PipelineStage::stt, "early", t0 - 3s), sw(PipelineStage::stt, "same", t0),
                sw(PipelineStage::stt, "frac", t0 + 1999999ns)}};
  auto out = call_latency_fill(in);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->switches.size(), 3u);
  // The switch 3 s before the start would be at -3000 and is held at 0; the one 1999999 ns after
  // it is at 1.999999 ms and becomes 1.
  EXPECT_EQ(out->switches[0].at_ms, 0);
  EXPECT_EQ(out->switches[1].at_ms, 0);
  EXPECT_EQ(out->switches[2].at_ms, 1);
}

TEST(LatencyFill, OnlyTheLastSwitchOfAStageCarriesTheMeanAfterIt) {
  const Clock::time_point t0{};
  LatencyInputs in{t0, {}, {}};
  in.chains = {{sw(PipelineStage::stt, "b", t0 + 1s), sw(PipelineStage::stt, "c", t0 + 3s)},
               {sw(PipelineStage::llm, "y", t0 + 2s)},
               {sw(PipelineStage::tts, "t", t0 + 4s)}};
  // Each pair is the list for the stage mean, then the list after the last switch. For stt that
  // gives 600 / 3 = 200 and 301 / 2 = 150 rounded down.
  in.samples[kStt] = {{300, 200, 100}, {100, 201}};
  in.samples[kLlm] = {{900}, {}};  // nothing measured after the switch
  in.samples[kTts] = {{50}, {7}};
  auto out = call_latency_fill(in);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->switches.size(), 4u);
  EXPECT_EQ(out->switches[0].to.provider, "b");
  EXPECT_FALSE(out->switches[0].ms);
  // y is the last llm switch, but with no later sample it has no mean; b has none because c
  // followed it in the same stage.
  EXPECT_EQ(out->switches[1].to.provider, "y");
  EXPECT_FALSE(out->switches[1].ms);
  EXPECT_EQ(out->switches[2].to.provider, "c");
  EXPECT_EQ(out->switches[2].ms, 150u);
  EXPECT_EQ(out->switches[3].ms, 7u);
  EXPECT_EQ(out->stt_ms, 200u);
  EXPECT_EQ(out->llm_ms, 900u);
  EXPECT_EQ(out->tts_ms, 50u);
}

TEST(LatencyFill, ASwitchWithoutAnySampleIsStillStored) {
  LatencyInputs in{Clock::time_point{}, {{sw(PipelineStage::llm, "b", Clock::time_point{} + 1ms)}}, {}};
  auto out = call_latency_fill(in);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->stt_ms || out->llm_ms || out->tts_ms);
  ASSERT_EQ(out->switches.size(), 1u);
}

}  // namespace
}  // namespace corvane
