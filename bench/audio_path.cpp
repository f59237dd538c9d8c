// The audio path per 20 ms frame: each rate conversion, voice activity by
// level and with Silero (ours, and sherpa-onnx's as the calls ran it
// before), recording; the network on several calls' windows at once; a
// call's Silero detector; noise suppression of a
// 5 s utterance; and one call's whole per-frame path, as a share of a core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "audio/convert.hpp"
#include "engine/audio/recorder.hpp"
#include "audio/wav_file.hpp"
#include "engine/denoise/denoise.hpp"
#include "engine/vad/detector.hpp"
#include "engine/vad/silero_gemm.hpp"

namespace {

using namespace corvane::engine;

std::vector<std::int16_t> fixture(const std::string& name) {
  std::ifstream f(std::filesystem::path(CORVANE_AUDIO_FIXTURES) / name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto wav = audio::wav_read_pcm16(bytes);
  if (!wav) throw std::runtime_error(wav.error().message);
  return std::move(wav->samples);
}

std::string model_path() {
  return (vad::speech_build_dir() / "resources" / vad::kVadModelFileName).string();
}

// Attaches the build's Silero model to `d`; false, the benchmark skipped,
// when it does not load.
bool silero_attached(benchmark::State& state, vad::VoiceActivityDetector& d) {
  auto model = vad::vad_model_load(model_path(), d.silero_threshold);
  if (!model) {
    state.SkipWithError(model.error().message.c_str());
    return false;
  }
  vad::vad_attach_silero(d, std::move(model.value()));
  return true;
}

// Speech at `rate`, looped by the benchmarks.
std::vector<std::int16_t> speech_at(std::uint32_t rate) {
  return audio::resample_pcm16(fixture("two_phrases.wav"), 16000, rate);
}

void resample_frames(benchmark::State& state) {
  auto in_rate = std::uint32_t(state.range(0));
  auto out_rate = std::uint32_t(state.range(1));
  auto signal = speech_at(in_rate);
  const std::size_t frame = in_rate / 50;
  auto r = audio::resampler_new(in_rate, out_rate);
  std::size_t at = 0;
  for (auto _ : state) {
    if (at + frame > signal.size()) at = 0;
    auto out = audio::resampler_process(r, std::span<const std::int16_t>(signal.data() + at, frame));
    benchmark::DoNotOptimize(out.data());
    at += frame;
  }
  state.SetLabel(fmt::format("{} -> {} Hz, per 20 ms frame", in_rate, out_rate));
}
BENCHMARK(resample_frames)
    ->ArgNames({"in", "out"})
    ->Args({8000, 16000})
    ->Args({16000, 8000})
    ->Args({16000, 48000})
    ->Args({48000, 16000})
    ->Args({22050, 16000})
    ->Args({24000, 16000})
    ->Args({44100, 16000});

void run_vad(benchmark::State& state, bool with_silero) {
  auto signal = fixture("two_phrases.wav");
  vad::VoiceActivityDetector d;
  if (with_silero) {
    if (!silero_attached(state, d)) return;
  }
  std::size_t at = 0;
  for (auto _ : state) {
    if (at + 320 > signal.size()) at = 0;
    auto events = vad::vad_process(d, std::span<const std::int16_t>(signal.data() + at, 320));
    benchmark::DoNotOptimize(events.data());
    at += 320;
  }
  state.SetLabel("per 20 ms frame");
}
void vad_energy(benchmark::State& state) { run_vad(state, false); }
void vad_silero(benchmark::State& state) { run_vad(state, true); }
BENCHMARK(vad_energy);
BENCHMARK(vad_silero);

// The frame's model step as the calls ran it before: sherpa-onnx's detector
// (its own ONNX Runtime session and copy of the weights), fed the same
// frames, its verdict read after each.
struct LibraryDetector {
  const vad::SherpaApi* api = vad::sherpa_api();
  std::string path = model_path();
  const vad::SherpaOnnxVoiceActivityDetector* d = nullptr;
  std::vector<float> frame;
  explicit LibraryDetector(benchmark::State& state) {
    if (!api) {
      state.SkipWithError("no sherpa-onnx library");
      return;
    }
    auto config = vad::vad_model_config(path, 0.55f);
    d = api->CreateVoiceActivityDetector(&config, 30.0f);
    if (!d) state.SkipWithError("sherpa-onnx made no detector");
  }
  ~LibraryDetector() {
    if (d) api->DestroyVoiceActivityDetector(d);
  }
  bool feed(std::span<const std::int16_t> pcm) {
    frame.clear();
    for (auto v : pcm) frame.push_back(float(v) / 32768.0f);
    api->VoiceActivityDetectorAcceptWaveform(d, frame.data(), std::int32_t(frame.size()));
    if (!api->VoiceActivityDetectorEmpty(d)) api->VoiceActivityDetectorClear(d);
    return api->VoiceActivityDetectorDetected(d) != 0;
  }
};

// Modes of the paced benchmarks. 0: one frame every 20 ms, the thread asleep
// in between, as a call's model step runs; 1: the same with the caches swept
// between frames (32 MB written), as the other work of a busy machine sweeps
// them; 2: the sweep alone, frames back to back. Back-to-back frames find the
// model's weights and state in the caches; a call's frame mostly does not,
// and costs what modes 0-2 show.
template <typename Feed>
void paced(benchmark::State& state, Feed feed) {
  const bool slept = state.range(0) != 2;
  const bool swept = state.range(0) != 0;
  auto signal = fixture("two_phrases.wav");
  std::vector<std::uint8_t> other(swept ? std::size_t(32) << 20 : 0);
  std::size_t at = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (slept) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (std::size_t i = 0; i < other.size(); i += 64) other[i] = std::uint8_t(other[i] + 1);
    benchmark::ClobberMemory();
    state.ResumeTiming();
    if (at + 320 > signal.size()) at = 0;
    feed(std::span<const std::int16_t>(signal.data() + at, 320));
    at += 320;
  }
  state.SetLabel(!swept  ? "per 20 ms frame, one every 20 ms"
                 : slept ? "per 20 ms frame, one every 20 ms, caches swept between"
                         : "per 20 ms frame, back to back, caches swept between");
}

void vad_silero_paced(benchmark::State& state) {
  vad::VoiceActivityDetector d;
  if (!silero_attached(state, d)) return;
  paced(state, [&](std::span<const std::int16_t> frame) {
    auto events = vad::vad_process(d, frame);
    benchmark::DoNotOptimize(events.data());
  });
}
BENCHMARK(vad_silero_paced)->ArgName("mode")->Arg(0)->Arg(1)->Arg(2)->Iterations(250);

void vad_library(benchmark::State& state) {
  LibraryDetector lib(state);
  if (!lib.d) return;
  auto signal = fixture("two_phrases.wav");
  std::size_t at = 0;
  for (auto _ : state) {
    if (at + 320 > signal.size()) at = 0;
    benchmark::DoNotOptimize(lib.feed(std::span<const std::int16_t>(signal.data() + at, 320)));
    at += 320;
  }
  state.SetLabel("sherpa-onnx, per 20 ms frame");
}
BENCHMARK(vad_library);

void vad_library_paced(benchmark::State& state) {
  LibraryDetector lib(state);
  if (!lib.d) return;
  paced(state, [&](std::span<const std::int16_t> frame) { benchmark::DoNotOptimize(lib.feed(frame)); });
}
BENCHMARK(vad_library_paced)->ArgName("mode")->Arg(0)->Arg(1)->Arg(2)->Iterations(250);

// The network alone, on the windows of N calls at once (N streams, each its
// own state, one pass per window over the shared weights): the cost per
// window of one call.
void vad_silero_windows(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  auto model = vad::vad_model_load(model_path(), 0.55f);
  if (!model) {
    state.SkipWithError(model.error().message.c_str());
    return;
  }
  std::vector<float> signal;
  for (auto v : fixture("two_phrases.wav")) signal.push_back(float(v) / 32768.0f);
  std::vector<vad::SileroState> states(n);
  std::vector<vad::SileroState*> ptrs;
  for (auto& s : states) ptrs.push_back(&s);
  std::vector<const float*> windows(n);
  std::vector<float> probs(n);
  const std::size_t count = (signal.size() - vad::kSileroInput) / 512;
  std::size_t j = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < n; ++i) windows[i] = signal.data() + ((j + i * 7) % count) * 512;
    vad::silero_net_run(model->weights(), n, windows.data(), ptrs.data(), probs.data());
    benchmark::DoNotOptimize(probs.data());
    ++j;
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
  state.counters["s_per_window"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000);
  state.SetLabel(fmt::format("{} calls' windows per pass ({})", n, vad::silero_gemm_kind()));
}
BENCHMARK(vad_silero_windows)->ArgName("calls")->Arg(1)->Arg(2)->Arg(4)->Arg(10)->Arg(25);

void recorder_write(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / fmt::format("corvane-bench-rec-{}", ::getpid());
  std::filesystem::create_directories(dir);
  auto path = dir / "call.wav";
  auto frame = fixture("phrase_en.wav");
  frame.resize(320);
  std::optional<audio::WavRecorder> rec;
  std::size_t frames = 0;
  for (auto _ : state) {
    if (!rec || frames == 50 * 600) {  // a new file every 10 minutes of audio
      state.PauseTiming();
      if (rec) (void)audio::wav_recorder_finish(std::move(*rec));
      rec.emplace(std::move(std::get<audio::WavRecorder>(audio::wav_recorder_create(path))));
      frames = 0;
      state.ResumeTiming();
    }
    audio::wav_recorder_queue(*rec, frame);
    audio::wav_recorder_write_mixed(*rec, frame);
    ++frames;
  }
  if (rec) (void)audio::wav_recorder_finish(std::move(*rec));
  std::filesystem::remove_all(dir);
  state.SetLabel("mixed write per 20 ms frame");
}
BENCHMARK(recorder_write);

void silero_create(benchmark::State& state) {
  for (auto _ : state) {
    auto model = vad::vad_model_load(model_path(), 0.55f);
    if (!model) {
      state.SkipWithError(model.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(&model->weights());
  }
  state.SetLabel("file check and weights cached; a call's detector");
}
BENCHMARK(silero_create)->Unit(benchmark::kMicrosecond);

double rms_db(std::span<const std::int16_t> s) {
  double sum = 0;
  for (auto v : s) sum += double(v) * v;
  return 10 * std::log10(sum / double(std::max<std::size_t>(s.size(), 1)) + 1e-9);
}

void denoise_20ms(benchmark::State& state) {
  auto noise = fixture("noise.wav");
  std::vector<std::int16_t> frame(noise.begin(), noise.begin() + 320);
  for (auto _ : state) {
    auto out = denoise::denoise_utterance(frame);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel("one 20 ms utterance, filter set-up included");
}
BENCHMARK(denoise_20ms)->Unit(benchmark::kMicrosecond);

void denoise_5s(benchmark::State& state) {
  // 5 s: speech with white noise about 10 dB below it.
  auto speech = fixture("two_phrases.wav");
  auto noise = fixture("noise.wav");
  speech.resize(80000, 0);
  double gain = std::pow(10.0, (rms_db(speech) - 10.0 - rms_db(std::span(noise.data(), 80000))) / 20.0);
  std::vector<std::int16_t> noisy(80000);
  for (std::size_t i = 0; i < noisy.size(); ++i)
    noisy[i] = std::int16_t(std::clamp(speech[i] + gain * noise[i], -32768.0, 32767.0));
  std::vector<std::int16_t> out;
  auto t0 = std::chrono::steady_clock::now();
  std::int64_t n = 0;
  for (auto _ : state) {
    out = denoise::denoise_utterance(noisy);
    benchmark::DoNotOptimize(out.data());
    ++n;
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() /
              double(std::max<std::int64_t>(n, 1));
  // Noise reduction where the speech is silent (the fixture's pauses).
  double in_quiet = 0, out_quiet = 0;
  std::size_t quiet = 0;
  for (std::size_t i = 4000; i < speech.size(); ++i) {
    if (speech[i] != 0) continue;
    in_quiet += double(noisy[i]) * noisy[i];
    out_quiet += double(out[i]) * out[i];
    ++quiet;
  }
  double reduction = 10 * std::log10((in_quiet + 1e-9) / (out_quiet + 1e-9));
  state.counters["per_20ms_us"] = ms * 1000.0 / 250.0;
  state.counters["noise_reduction_db"] = reduction;
  state.SetLabel(fmt::format("5 s utterance: {:.1f} ms (target <= 100), noise -{:.1f} dB over {} quiet samples",
                             ms, reduction, quiet));
}
BENCHMARK(denoise_5s)->Unit(benchmark::kMillisecond);

void call_audio_path(benchmark::State& state) {
  // One call's per-frame work: caller mu-law 8 kHz -> 16 kHz, Silero voice
  // activity, the recording with the agent's audio mixed in, and the
  // agent's 16 kHz frame -> 8 kHz for the carrier.
  auto caller = speech_at(8000);
  std::string ulaw;
  for (auto s : caller) {
    // Encode by searching the decoder's table: the benchmark needs bytes,
    // not an encoder.
    static std::array<std::int16_t, 256> table = [] {
      std::array<std::int16_t, 256> t{};
      for (int b = 0; b < 256; ++b) t[std::size_t(b)] = audio::mulaw_decode(std::uint8_t(b));
      return t;
    }();
    int best = 0;
    for (int b = 1; b < 256; ++b)
      if (std::abs(table[std::size_t(b)] - s) < std::abs(table[std::size_t(best)] - s)) best = b;
    ulaw.push_back(char(best));
  }
  auto agent = fixture("phrase_ro.wav");

  auto up = audio::resampler_new(8000, 16000);
  auto down = audio::resampler_new(16000, 8000);
  vad::VoiceActivityDetector d;
  if (!silero_attached(state, d)) return;
  auto dir = std::filesystem::temp_directory_path() / fmt::format("corvane-bench-call-{}", ::getpid());
  std::filesystem::create_directories(dir);
  auto rec = std::get<audio::WavRecorder>(audio::wav_recorder_create(dir / "call.wav"));

  std::size_t at_caller = 0, at_agent = 0, frames = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (at_caller + 160 > ulaw.size()) at_caller = 0;
    if (at_agent + 320 > agent.size()) at_agent = 0;
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(ulaw.data()) + at_caller, 160);
    auto pcm16 = audio::mulaw_decode_resample(bytes, up);
    auto events = vad::vad_process(d, pcm16);
    std::span<const std::int16_t> agent_frame(agent.data() + at_agent, 320);
    audio::wav_recorder_queue(rec, agent_frame);
    audio::wav_recorder_write_mixed(rec, pcm16);
    auto to_carrier = audio::resampler_process(down, agent_frame);
    benchmark::DoNotOptimize(events.data());
    benchmark::DoNotOptimize(to_carrier.data());
    at_caller += 160;
    at_agent += 320;
    ++frames;
  }
  double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
              double(std::max<std::size_t>(frames, 1));
  (void)audio::wav_recorder_finish(std::move(rec));
  std::filesystem::remove_all(dir);
  state.SetLabel(fmt::format("core_pct={:.3f} (target <= 2)", us / 20000.0 * 100.0));
}
BENCHMARK(call_audio_path);

}  // namespace
