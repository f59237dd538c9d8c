// The local speech engines on the tiny models of tests/fixtures/local_models
// (their speed is the engines' floor, not a real model's):
//   whisper_rtf_1s, whisper_rtf_5s: transcription time over audio time, one
//     first pass (beam 5) on a loaded model, 8 threads at most (whisper
//     always decodes a 30 s window);
//   whisper_state_reuse_ratio: a decoding on a fresh state over one on a
//     reused idle state;
//   piper_first_chunk_ms: from synthesize to the first piece, voice cached;
//   piper_rtf, kokoro_rtf: synthesis time over audio time of a reply of two
//     sentences.
#include <benchmark/benchmark.h>

#include <chrono>

#include "local_models/kokoro.hpp"
#include "local_models/piper.hpp"
#include "local_models/whisper.hpp"
#include "local_speech/models.hpp"
#include "runtime/runtime.hpp"
#include "whisper.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;
namespace lm = local_models;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::vector<float> audio(std::size_t seconds) {
  std::vector<float> s(16000 * seconds);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.2f * float((i * 37) % 100) / 100.0f;
  return s;
}

void whisper_rtf(benchmark::State& state, std::size_t seconds) {
  lm::WhisperRegistry registry;
  auto model = lm::whisper_load(registry, testing::speech_models().whisper_speech).value();
  auto samples = audio(seconds);
  double busy = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    auto heard = lm::whisper_transcribe(*model, samples, "ro", std::nullopt, lm::whisper_first_pass_options());
    busy += seconds_since(t);
    if (!heard) state.SkipWithError(heard.error().text().c_str());
  }
  state.counters["whisper_rtf_" + std::to_string(seconds) + "s"] = busy / double(state.iterations()) / double(seconds);
}

void BM_WhisperRtf1s(benchmark::State& state) { whisper_rtf(state, 1); }
void BM_WhisperRtf5s(benchmark::State& state) { whisper_rtf(state, 5); }

void BM_WhisperStateReuse(benchmark::State& state) {
  lm::WhisperRegistry registry;
  auto model = lm::whisper_load(registry, testing::speech_models().whisper_speech).value();
  auto samples = audio(1);
  auto greedy = lm::whisper_second_pass_options();
  double fresh = 0, reused = 0;
  for (auto _ : state) {
    {
      // Empty the idle list: the decoding makes its own state.
      std::vector<whisper_state*> idle;
      if (auto g = model->states_mu.lock()) idle.swap(model->idle_states);
      for (auto* s : idle) whisper_free_state(s);
    }
    auto t = Clock::now();
    (void)lm::whisper_transcribe(*model, samples, "ro", std::nullopt, greedy);
    fresh += seconds_since(t);
    t = Clock::now();
    (void)lm::whisper_transcribe(*model, samples, "ro", std::nullopt, greedy);
    reused += seconds_since(t);
  }
  state.counters["whisper_state_reuse_ratio"] = fresh / reused;
}

struct Voices {
  testing::LocalModelsWorld world;
  runtime::Runtime pool;
  std::shared_ptr<TextToSpeech> piper, kokoro;
  Voices() {
    testing::place_espeak(world.models);
    testing::place_piper(world.models, "piper-ro_RO-mihai-medium");
    testing::place_kokoro(world.models);
    StageConfig stage;
    stage.model = "piper-ro_RO-mihai-medium";
    piper = lm::local_piper_factory(world.rt, pool, 1.0f, stage).value();
    kokoro = lm::local_kokoro_factory(world.rt, pool, 1.0f).value();
  }
};

// Seconds until the first piece, the whole time, and the audio's seconds.
struct Spoken {
  double first = 0, total = 0, audio = 0;
};

Async<Spoken> speak(const TextToSpeech& tts, std::string text, SynthesisOptions options) {
  Spoken out;
  auto t = Clock::now();
  auto stream = co_await tts.synthesize(std::move(text), std::move(options));
  if (!stream) co_return out;
  for (;;) {
    auto recv = stream->recv();
    auto item = co_await std::move(recv);
    if (!item) break;
    auto* chunk = std::get_if<AudioChunk>(&*item);
    if (!chunk) break;
    if (out.first == 0) out.first = seconds_since(t);
    out.audio += double(chunk->samples.size()) / double(chunk->sample_rate);
  }
  out.total = seconds_since(t);
  co_return out;
}

constexpr const char* kReply = "Bună ziua, aici este cabinetul. Cu ce vă putem ajuta astăzi?";

void BM_Piper(benchmark::State& state) {
  Voices v;
  (void)v.pool.block_on(speak(*v.piper, "Bună.", {}));  // the voice is loaded once
  double first = 0, total = 0, secs = 0;
  for (auto _ : state) {
    Spoken s = v.pool.block_on(speak(*v.piper, kReply, {}));
    first += s.first;
    total += s.total;
    secs += s.audio;
  }
  state.counters["piper_first_chunk_ms"] = first * 1000.0 / double(state.iterations());
  state.counters["piper_rtf"] = total / secs;
}

void BM_Kokoro(benchmark::State& state) {
  Voices v;
  SynthesisOptions options;
  options.voice = "af_heart";
  (void)v.pool.block_on(speak(*v.kokoro, "Hello.", options));
  double total = 0, secs = 0;
  for (auto _ : state) {
    Spoken s = v.pool.block_on(speak(*v.kokoro, "Hello world. Good morning.", options));
    total += s.total;
    secs += s.audio;
  }
  state.counters["kokoro_rtf"] = total / secs;
}

BENCHMARK(BM_WhisperRtf1s)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_WhisperRtf5s)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_WhisperStateReuse)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Piper)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Kokoro)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace corvane::bench
