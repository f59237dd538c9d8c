// Call latency: scripted voice calls through the whole engine (callsim) on
// the call leg, against fake providers with a fixed script: speech-to-text
// 200 ms; the first token at 400 ms, then 40 tokens/s; the first audio at
// 150 ms, then real-time chunks at 24 kHz.
//
// Sizes (environment):
//   CALLSIM_CALLS        calls one after another for the latency figures (20)
//   CALLSIM_CONCURRENCY  levels of calls at once (10,25,50,75,100)
//   CALLSIM_SECONDS      length of each call at a level, a loop of turns (20)
//   CALLSIM_LEG          pcm16 or mulaw8k (mulaw8k)
//   CALLSIM_LATE_TRACE   set: each late tick of a level is printed, when it
//                        was due from the level's start and how late, so
//                        that late ticks at the calls' start or end tell
//                        themselves from those spread over the calls
//
// Figures (each benchmark's label begins with its own):
//   eos_to_first_audio_ms   caller end of speech to the first agent audio
//   engine_share_ms         that, less the patience and the providers' share
//   audio_path_cpu_pct      the session task's CPU in caller audio, the tick
//                           and housekeeping over the call's length
//   concurrent_calls_without_late_tick   the largest level whose calls saw
//                           no tick served 10 ms or more late; each level
//                           also prints the late wake-ups of plain 20 ms
//                           timer threads over the same time (the machine's
//                           own), how many late ticks overlap one of them,
//                           and the largest level whose late ticks all do
//                           (without_late_tick_outside_machine_stalls)
// A failed call ends the benchmark with an error (and the program with 1).
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim.hpp"

namespace {

using corvane::callsim::CallOutcome;
using corvane::callsim::Scenario;
using corvane::callsim::Sim;
using corvane::callsim::SimOptions;

bool g_failed = false;
// When the callers of the running level started (for CALLSIM_LATE_TRACE).
std::chrono::steady_clock::time_point g_level_start;

std::uint32_t env_u32(const char* name, std::uint32_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::uint32_t(std::strtoul(v, nullptr, 10));
}

std::vector<std::uint32_t> env_levels() {
  const char* v = std::getenv("CALLSIM_CONCURRENCY");
  std::string text = v && *v ? v : "10,25,50,75,100";
  std::vector<std::uint32_t> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(std::uint32_t(std::strtoul(item.c_str(), nullptr, 10)));
  return out;
}

std::string env_leg() {
  const char* v = std::getenv("CALLSIM_LEG");
  return v && *v ? v : "mulaw8k";
}

// The benchmark's call: a short greeting, a question, the answer; in a loop
// of turns, the question and the answer again and again. Each fake runs
// several processes: a hundred calls whose turns fall together are more
// than one Python process serves in time, and the figures are the engine's.
Scenario bench_scenario() {
  Scenario s;
  s.name = "call_latency";
  s.doc = nlohmann::json::parse(R"({
    "agent": {
      "first_message": "Bună ziua!",
      "stt": {"kind": "cloud", "provider": "deepgram", "model": "nova-3", "voice": null},
      "llm": {"kind": "local", "provider": "local_openai", "model": "m1", "voice": null},
      "tts": {"kind": "cloud", "provider": "openai", "model": "tts-1", "voice": "alloy"}
    },
    "fakes": {
      "stt": {"providers": ["deepgram"], "serves": {"deepgram": ""}, "workers": 4,
              "settings": {"deepgram": {"delay_ms": 200}}},
      "llm": {"providers": ["openai_chat"], "serves": {"local_openai": "/v1"}, "workers": 4,
              "settings": {"openai_chat": {"answers": {"m1": {
                "text": "Sigur, vă aștept mâine la ora zece. Mai doriți ceva?",
                "first_ms": 400, "tokens_per_s": 40}}}}},
      "tts": {"providers": ["openai"], "serves": {"openai": ""}, "workers": 4,
              "settings": {"openai": {"first_ms": 150, "ms_per_char": 40}}}
    },
    "caller": [
      {"wait": "agent_quiet", "quiet_ms": 300, "max_ms": 8000},
      {"say": "caller_question_ro"},
      {"wait": "agent_quiet", "quiet_ms": 500, "max_ms": 10000},
      {"hangup": true}
    ]
  })");
  return s;
}

std::pair<double, double> p50_p95(std::vector<double> v) {
  if (v.empty()) return {0, 0};
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, std::size_t(q * double(v.size() - 1) + 0.5))]; };
  return {at(0.50), at(0.95)};
}

std::string fixed1(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string fixed2(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// The calls one after another, run once for the three latency figures.
struct Sequential {
  std::vector<double> eos_to_audio;
  std::vector<double> engine_share;
  // The engine's share in its spans: end of speech past the patience to the
  // transcription request, transcript to the model request, the spoken
  // piece's last token to the speech request, first audio chunk to the leg.
  std::vector<double> vad_to_stt, stt_to_llm, llm_to_tts, tts_to_leg;
  std::vector<double> cpu_pct;
  std::vector<double> audio_pct, tick_pct, housekeeping_pct;  // its parts
  std::optional<std::string> error;
};

const Sequential& sequential() {
  static const Sequential result = [] {
    Sequential r;
    SimOptions o;
    o.leg = env_leg();
    o.counters = true;
    try {
      Sim sim(bench_scenario(), o);
      const double patience = sim.patience_ms();
      const std::uint32_t calls = env_u32("CALLSIM_CALLS", 20);
      for (std::uint32_t i = 0; i < calls; ++i) {
        CallOutcome c = sim.run_call();
        std::fprintf(stderr, "%s\n", c.json_line().c_str());
        for (const auto& t : c.timings)
          std::fprintf(stderr,
                       "  eos_to_audio=%lld providers=%lld eos_to_stt=%lld stt_to_llm=%lld llm_to_tts=%lld "
                       "tts_to_leg=%lld\n",
                       (long long)t.eos_to_audio_ms, (long long)t.provider_ms, (long long)t.eos_to_stt_ms,
                       (long long)t.stt_to_llm_ms, (long long)t.llm_to_tts_ms, (long long)t.tts_to_leg_ms);
        if (!c.ok() || c.eos_to_audio_ms.empty()) {
          r.error = "call " + c.call_id + " failed: " + (c.failed.empty() ? "no answer" : c.failed.front());
          return r;
        }
        for (auto ms : c.eos_to_audio_ms) r.eos_to_audio.push_back(double(ms));
        for (const auto& t : c.timings) {
          r.engine_share.push_back(double(t.eos_to_audio_ms) - patience - double(t.provider_ms));
          r.vad_to_stt.push_back(double(t.eos_to_stt_ms) - patience);
          r.stt_to_llm.push_back(double(t.stt_to_llm_ms));
          r.llm_to_tts.push_back(double(t.llm_to_tts_ms));
          r.tts_to_leg.push_back(double(t.tts_to_leg_ms));
        }
        if (c.counters && c.call_ms > 0) {
          const auto& k = *c.counters;
          auto pct = [&](double ns) { return ns / 1e6 / double(c.call_ms) * 100.0; };
          r.cpu_pct.push_back(pct(double(k.audio_cpu_ns + k.tick_cpu_ns + k.housekeeping_cpu_ns)));
          r.audio_pct.push_back(pct(double(k.audio_cpu_ns)));
          r.tick_pct.push_back(pct(double(k.tick_cpu_ns)));
          r.housekeeping_pct.push_back(pct(double(k.housekeeping_cpu_ns)));
          std::fprintf(stderr,
                       "  cpu: caller audio %.1f us/message (%llu), tick %.1f us (%llu), housekeeping %.2f ms in all, "
                       "call %llu ms\n",
                       k.audio_messages ? double(k.audio_cpu_ns) / 1e3 / double(k.audio_messages) : 0.0,
                       (unsigned long long)k.audio_messages, k.ticks ? double(k.tick_cpu_ns) / 1e3 / double(k.ticks) : 0.0,
                       (unsigned long long)k.ticks, double(k.housekeeping_cpu_ns) / 1e6,
                       (unsigned long long)c.call_ms);
        }
      }
    } catch (const std::exception& e) {
      r.error = e.what();
    }
    return r;
  }();
  return result;
}

bool failed_run(benchmark::State& state, const std::optional<std::string>& error) {
  if (!error) return false;
  g_failed = true;
  state.SkipWithError(error->c_str());
  return true;
}

void BM_EosToFirstAudio(benchmark::State& state) {
  for (auto _ : state) {
    const Sequential& r = sequential();
    if (failed_run(state, r.error)) return;
    auto [p50, p95] = p50_p95(r.eos_to_audio);
    state.SetLabel("eos_to_first_audio_ms p50=" + fixed1(p50) + " p95=" + fixed1(p95) + " (" +
                   std::to_string(r.eos_to_audio.size()) + " turns, " + env_leg() + ")");
  }
}

void BM_EngineShare(benchmark::State& state) {
  for (auto _ : state) {
    const Sequential& r = sequential();
    if (failed_run(state, r.error)) return;
    if (r.engine_share.empty()) {
      failed_run(state, std::string("the fakes' logs gave no provider share"));
      return;
    }
    auto [p50, p95] = p50_p95(r.engine_share);
    std::string spans;
    for (auto [name, v] : {std::pair{"eos_to_stt", &r.vad_to_stt}, std::pair{"stt_to_llm", &r.stt_to_llm},
                           std::pair{"llm_to_tts", &r.llm_to_tts}, std::pair{"tts_to_leg", &r.tts_to_leg}}) {
      auto [a, b] = p50_p95(*v);
      spans += std::string(" ") + name + "=" + fixed1(a) + "/" + fixed1(b);
    }
    state.SetLabel("engine_share_ms p50=" + fixed1(p50) + " p95=" + fixed1(p95) + " (target p95 <= 20; p50/p95 of" +
                   spans + ")");
  }
}

void BM_AudioPathCpu(benchmark::State& state) {
  for (auto _ : state) {
    const Sequential& r = sequential();
    if (failed_run(state, r.error)) return;
    double mean = 0, max = 0;
    for (double v : r.cpu_pct) {
      mean += v;
      max = std::max(max, v);
    }
    if (!r.cpu_pct.empty()) mean /= double(r.cpu_pct.size());
    auto mean_of = [](const std::vector<double>& v) {
      double sum = 0;
      for (double x : v) sum += x;
      return v.empty() ? 0.0 : sum / double(v.size());
    };
    state.SetLabel("audio_path_cpu_pct mean=" + fixed2(mean) + " max=" + fixed2(max) + " (target <= 2; mean of caller audio " +
                   fixed2(mean_of(r.audio_pct)) + ", tick " + fixed2(mean_of(r.tick_pct)) + ", housekeeping " +
                   fixed2(mean_of(r.housekeeping_pct)) + ")");
  }
}

// The machine's own lateness beside the calls: plain threads (one per
// hardware thread, their 20 ms wake-ups spread over the period) judged as
// the engine's ticks are (10 ms or more late). A level's late tick whose
// lateness overlaps a late wake-up of these threads fell in a stall of the
// machine (a virtual machine paused by its host stalls everything on it),
// not in one of the engine's.
class ControlProbe {
 public:
  using Stall = corvane::engine::HarnessCounters::LateTick;

  ControlProbe() {
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      threads_.emplace_back([this, i, n] {
        pthread_setname_np(pthread_self(), ("probe-" + std::to_string(i)).c_str());
        constexpr auto kPeriod = std::chrono::milliseconds(20);
        auto next = std::chrono::steady_clock::now() + kPeriod + kPeriod * i / n;
        while (!stop_.load()) {
          std::this_thread::sleep_until(next);
          const auto now = std::chrono::steady_clock::now();
          auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - next).count();
          std::lock_guard lock(mu_);
          ++ticks_;
          if (us >= 10000) stalls_.push_back({next, now});
          max_us_ = std::max<std::int64_t>(max_us_, us);
          next += kPeriod;
          // A late wake-up stands for the ones it missed, as a tick does.
          while (next < now) next += kPeriod;
        }
      });
    }
  }
  ~ControlProbe() { stop(); }
  void stop() {
    stop_.store(true);
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  // Whether `late` overlaps a stall the probe saw. Called once stopped.
  bool in_stall(const Stall& late) const {
    for (const auto& s : stalls_)
      if (s.due < late.served && late.due < s.served) return true;
    return false;
  }
  std::string text() const {
    return "control_late=" + std::to_string(stalls_.size()) + "/" + std::to_string(ticks_) +
           " control_max_lateness_ms=" + fixed1(double(max_us_) / 1000.0);
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::uint64_t ticks_ = 0;
  std::vector<Stall> stalls_;
  std::int64_t max_us_ = 0;
  std::vector<std::thread> threads_;
};

// Calls at once at each level, each a loop of turns for CALLSIM_SECONDS.
void BM_ConcurrentCalls(benchmark::State& state) {
  for (auto _ : state) {
    const std::uint32_t seconds = env_u32("CALLSIM_SECONDS", 20);
    const bool trace_late = std::getenv("CALLSIM_LATE_TRACE") != nullptr;
    std::uint32_t best = 0, best_engine = 0;
    std::string levels_text;
    for (std::uint32_t level : env_levels()) {
      SimOptions o;
      o.leg = env_leg();
      o.counters = true;
      std::vector<CallOutcome> outcomes(level);
      std::optional<ControlProbe> probe;
      try {
        Sim sim(bench_scenario(), o);
        probe.emplace();
        g_level_start = std::chrono::steady_clock::now();
        std::vector<std::thread> callers;
        for (std::uint32_t i = 0; i < level; ++i)
          callers.emplace_back([&sim, &outcomes, i, seconds] {
            // Named so that a scheduler trace tells the simulated callers from the engine's threads.
            pthread_setname_np(pthread_self(), ("caller-" + std::to_string(i)).c_str());
            outcomes[i] = sim.run_call(seconds * 1000);
          });
        for (auto& t : callers) t.join();
        probe->stop();
      } catch (const std::exception& e) {
        failed_run(state, std::string(e.what()));
        return;
      }
      // Late ticks beyond the first kLateTicksKept of a call are not
      // timed: they count as the engine's.
      std::uint64_t late = 0, ticks = 0, max_us = 0, in_stalls = 0;
      for (const auto& c : outcomes) {
        if (!c.ok()) {
          failed_run(state, "level " + std::to_string(level) + ": call " + c.call_id + " failed: " + c.failed.front());
          return;
        }
        if (!c.counters) {
          failed_run(state, "level " + std::to_string(level) + ": call " + c.call_id + " reported no counters");
          return;
        }
        late += c.counters->late_ticks;
        ticks += c.counters->ticks;
        max_us = std::max(max_us, c.counters->max_lateness_us);
        for (const auto& l : c.counters->late) {
          const bool stall = probe->in_stall(l);
          in_stalls += stall ? 1 : 0;
          if (trace_late)
            std::fprintf(stderr, "late tick: call %s due +%.1f ms late %.1f ms stall=%d\n", c.call_id.c_str(),
                         std::chrono::duration<double, std::milli>(l.due - g_level_start).count(),
                         std::chrono::duration<double, std::milli>(l.served - l.due).count(), int(stall));
        }
      }
      std::string line = "level=" + std::to_string(level) + " late_ticks=" + std::to_string(late) + "/" +
                         std::to_string(ticks) + " in_machine_stalls=" + std::to_string(in_stalls) +
                         " max_lateness_ms=" + fixed1(double(max_us) / 1000.0) + " " + probe->text();
      std::fprintf(stderr, "concurrent calls: %s\n", line.c_str());
      levels_text += (levels_text.empty() ? "" : "; ") + line;
      if (late == 0) best = std::max(best, level);
      if (late == in_stalls) best_engine = std::max(best_engine, level);
    }
    state.SetLabel("concurrent_calls_without_late_tick=" + std::to_string(best) +
                   " (target >= 100) without_late_tick_outside_machine_stalls=" + std::to_string(best_engine) + " " +
                   levels_text);
  }
}

BENCHMARK(BM_EosToFirstAudio)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineShare)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AudioPathCpu)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConcurrentCalls)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // As the program ends: no exit-time destructors while libraries' threads run.
  std::fflush(nullptr);
  std::_Exit(g_failed ? 1 : 0);
}
