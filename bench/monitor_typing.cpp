// The typing sound and the call monitor: synthesising the clip (once per
// process; target at most 500 ms), one 20 ms mixer tick, and one monitor
// frame with 0, 1 and 3 listeners (with none it is one flag test).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "engine/monitor/monitor.hpp"
#include "engine/typing_sound/clip.hpp"
#include "engine/typing_sound/mixer.hpp"

namespace ts = corvane::engine::typing_sound;
namespace engine = corvane::engine;
using namespace std::chrono_literals;

// The seed and the length are the same each time, so every iteration does equal work.
static void BM_TypingClipSynthesis(benchmark::State& state) {
  for (auto _ : state) {
    auto clip = ts::typing_clip_synthesize(ts::kClipSeed, ts::kClipSeconds);
    benchmark::DoNotOptimize(clip.samples.data());
  }
}
// The count is fixed to bound the run: at the target of 500 ms, five clips take 2.5 seconds.
BENCHMARK(BM_TypingClipSynthesis)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_TypingMixTick(benchmark::State& state) {
  const ts::TypingClip clip = ts::typing_clip_synthesize(ts::kClipSeed, ts::kClipSeconds);
  // The state is given the clip's address, so the clip is declared first and outlives it.
  ts::TypingState s = ts::typing_state_new(true, "CA-bench", &clip);
  // Time is moved by hand, 20 ms a tick, and does not depend on how fast the loop runs.
  corvane::runtime::TimePoint now(1000s);
  ts::TypingInputs in;
  in.reply_in_flight = true;
  in.reply_generation = 1;
  ts::typing_sound_note_tool(s, 1, "cauta", now);
  // 320 samples for a 20 ms tick, which is 16 kHz.
  std::vector<std::int16_t> leg(320), record(320);
  // Twenty ticks bring the time to 1000.4 s before the measuring starts; the loop goes on from
  // there without a gap.
  for (int i = 0; i < 20; ++i, now += 20ms) ts::typing_sound_mix(s, clip, now, in, leg, record);  // playing
  for (auto _ : state) {
    auto out = ts::typing_sound_mix(s, clip, now, in, leg, record);
    benchmark::DoNotOptimize(out.ahead.data());
    now += 20ms;
  }
}
BENCHMARK(BM_TypingMixTick)->Unit(benchmark::kMicrosecond);

// The argument is the number of listeners. The clock is declared before the monitor that is built
// on it, and nothing moves it, so all frames carry the same time.
static void BM_MonitorFrame(benchmark::State& state) {
  corvane::runtime::ManualClock clock;
  auto monitor = std::make_shared<engine::CallMonitor>(clock);
  auto tap = monitor->monitor_register("CA-bench");
  std::vector<corvane::runtime::Receiver<engine::MonitorMessage>> listeners;
  for (int i = 0; i < state.range(0); ++i) {
    // Each listener redeems a token of its own, and only its message receiver is kept.
    listeners.push_back(std::move(monitor->monitor_redeem(*monitor->monitor_listen_token("CA-bench"))->messages));
  }
  const std::vector<std::int16_t> caller(320, 1000), agent(320, -1000);
  for (auto _ : state) {
    engine::monitor_agent_audio(*tap, agent);
    engine::monitor_caller_frame(*tap, caller, clock.now());
    // Takes at most one message per listener and frame. Without it the messages would pile up
    // unread over the iterations.
    for (auto& rx : listeners) benchmark::DoNotOptimize(rx.try_recv());  // the socket's side
  }
  // Read once after the loop, so it covers all the frames of the run.
  state.counters["dropped"] = double(tap->hub().dropped());
}
BENCHMARK(BM_MonitorFrame)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);
