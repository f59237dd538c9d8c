// The voice detector's model step on the real-time pool beside the call's
// loop: a playout tick due while a step runs is served on time, and a call
// aborted during a step frees nothing before the step has let go of it.
// The test holds the detector's inference.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "engine/session/harness.hpp"
#include "engine/vad/model.hpp"
#include "engine_session/session_world.hpp"
#include "providers/hub.hpp"
#include "support/gated_speech.hpp"

namespace corvane {
namespace {

using namespace session_testing;

// The held inference: each of the calls' detectors waits there while the
// gate is closed.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  int entered = 0;
  int left = 0;

  bool wait(const std::function<bool()>& cond) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, cond);
  }
  void open() {
    std::lock_guard lock(mu);
    closed = false;
    cv.notify_all();
  }
};
Gate& gate() {
  static Gate g;
  return g;
}

void held_inference() {
  Gate& g = gate();
  std::unique_lock lock(g.mu);
  ++g.entered;
  g.cv.notify_all();
  g.cv.wait(lock, [&] { return !g.closed; });
  ++g.left;
  g.cv.notify_all();
}

// The weights' owners: the loader's cache and each live call detector.
long weight_owners() {
  auto model = engine::vad::vad_model_load(SILERO_MODEL, 0.5f);
  return model ? model->shared_weights().use_count() - 1 : -1;
}

class DetectorModelStep : public ::testing::Test {
 protected:
  void SetUp() override {
    Gate& g = gate();
    std::lock_guard lock(g.mu);
    g.closed = true;
    g.entered = g.left = 0;
  }
  void TearDown() override {
    gate().open();
    engine::harness_counters_install({});
    engine::vad::vad_inference_hook_install(nullptr);
  }

  // A voice call whose detector's inference is held, past its greeting.
  engine::CallSessionHandle start() {
    w.host->vad_model = SILERO_MODEL;
    engine::vad::vad_inference_hook_install(held_inference);
    auto stt = std::make_shared<testing_speech::GatedStt>("deepgram");
    w.app->providers->register_stt(
        "deepgram", [stt](const ProviderContext&, const StageConfig&) -> Result<std::shared_ptr<SpeechToText>> {
          return std::shared_ptr<SpeechToText>(stt);
        });
    auto agent = World::agent();
    agent.stt = testing_speech::link_config("deepgram", "nova-3");
    auto request = w.chat(agent);
    request.source = CallSource::test_voice;
    request.voice_input = true;
    auto handle = engine::call_session_build(w.env, std::move(request));
    EXPECT_TRUE(handle.ok());
    EXPECT_TRUE(w.host->wait_for("call:turn", 1, "\"role\":\"agent\""));
    return std::move(handle).value();
  }

  // One 20 ms frame of caller audio, whose model step then holds.
  void frame_held(engine::CallSessionHandle& h) {
    h.commands->post(engine::transport::Audio{std::vector<std::int16_t>(320, 1000)});
    ASSERT_TRUE(gate().wait([] { return gate().entered == 1; }));
  }

  World w;
};

TEST_F(DetectorModelStep, TicksDueDuringAHeldStepAreServedOnTime) {
  auto counters = std::make_shared<std::optional<engine::HarnessCounters>>();
  engine::harness_counters_install(
      [counters](const std::string&, const engine::HarnessCounters& c) { *counters = c; });
  auto h = start();
  frame_held(h);

  // Each tick is served as its time comes: the loop parks again on the
  // clock for the next one, the step still held. The clock moves one period
  // at a time, and again only once the loop has parked anew for the next
  // tick: two periods passed before it reads the clock would be one tick.
  // Another timer says nothing of the loop: its receive deadline re-arms
  // as the first tick fires, for the housekeeping on the fifth.
  ASSERT_TRUE(w.clock.wait_armed_for(w.clock.now() + 20ms));
  for (int i = 0; i < 5; ++i) {
    const auto since = w.clock.armed_total();
    w.clock.advance(20ms);
    ASSERT_TRUE(w.clock.wait_armed_for(w.clock.now() + 20ms, since)) << "tick " << i;
  }
  EXPECT_EQ(gate().left, 0);
  gate().open();
  ASSERT_TRUE(gate().wait([] { return gate().left == 1; }));

  h.commands->send(engine::SessionCommand{engine::SessionCommand::Kind::end, "", EndReasonKind::test_stopped});
  ASSERT_TRUE(w.wait_end());
  ASSERT_TRUE(testing_speech::eventually([&] { return counters->has_value(); }));
  // The first of the five comes after an idle wait and is not judged.
  EXPECT_GE((*counters)->ticks, 4u);
  EXPECT_EQ((*counters)->late_ticks, 0u);
  EXPECT_EQ((*counters)->max_lateness_us, 0u);
}

TEST_F(DetectorModelStep, ACallAbortedDuringAStepFreesNothingUntilTheStepEnds) {
  const long before = weight_owners();
  auto h = start();
  frame_held(h);
  EXPECT_EQ(weight_owners(), before + 1);  // the call's detector
  h.task.abort();
  // The aborted task can't go while the step still writes into its detector.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(weight_owners(), before + 1);
  EXPECT_EQ(gate().left, 0);
  gate().open();
  ASSERT_TRUE(testing_speech::eventually([&] { return weight_owners() == before; }));
  EXPECT_EQ(gate().left, 1);
}

}  // namespace
}  // namespace corvane
