#pragma once
// Scripted voice calls through the whole engine, in this process, in real
// time: the session build, the session task and its workers, the provider
// clients and the fallback chains, against fake providers (fakeprov.py) on
// loopback ports picked at random, with a fresh data folder per run.
//
// A scenario file (JSON) holds:
//   "name"     the scenario's name (default: the file's stem)
//   "base"     another scenario file (relative to this one) that this one
//              changes: objects merge key by key, anything else replaces
//   "leg"      "pcm16" (16 kHz, in process) or "mulaw8k" (both directions
//              through G.711 mu-law at 8 kHz, as a carrier's media stream)
//   "agent"    the agent's settings over the defaults (stored agent form)
//   "fakes"    {NAME: {"providers": [module, ...], "serves": {provider id:
//              path after the fake's base}, "settings": {...}, "workers": N}}:
//              one fakeprov per NAME (N processes on its port, default 1),
//              reached through CORVANE_PROVIDER_BASES
//   "caller"   the caller's timeline, steps in order:
//                {"say": FIXTURE}            a speech fixture (no ".wav")
//                {"silence_ms": N}
//                {"wait": "agent_audio", "max_ms": N}   silence until the
//                     agent is heard (after the step began)
//                {"wait": "agent_quiet", "quiet_ms": Q, "max_ms": N}
//                     silence until the agent answered the caller's last
//                     line (or opened the call): a whole agent turn
//                     stored since that line began, agent audio heard
//                     since its end, then Q ms without agent audio
//                {"hangup": true}
//   "expect"   what must hold at the end (see `expectations_check`)
//   "max_call_ms"  the longest a call may run before it counts as hung
//                  (default 30000; scenarios are written to last at most
//                  12 s, a busy machine stretches them)
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/session/harness.hpp"

namespace corvane::callsim {

struct Scenario {
  std::string name;
  nlohmann::json doc;  // the merged file
};

// Reads a scenario file and the files it is based on.
Scenario scenario_load(const std::filesystem::path& file);

struct SimOptions {
  std::optional<std::string> leg;                   // replaces the scenario's
  bool counters = false;                            // the engine's harness counters
  std::filesystem::path fixtures = CALLSIM_FIXTURES;
};

// What one call gave.
struct CallOutcome {
  std::string scenario;
  std::string call_id;
  std::string status;
  std::string end_reason;
  std::uint32_t turns = 0;                 // caller and agent turns stored
  std::vector<std::int64_t> eos_to_audio_ms;
  // Per answered caller utterance whose requests the fakes logged: where
  // its end-of-speech-to-audio delay went. The providers' share is the sum
  // of the spans from a request's arrival to what the engine waits for (the
  // transcript, the last token of the first piece it speaks, the first
  // audio); the rest is the engine's, in four spans.
  struct TurnTiming {
    std::int64_t eos_to_audio_ms = 0;
    std::int64_t provider_ms = 0;
    std::int64_t eos_to_stt_ms = 0;   // end of speech (patience included) to the transcription request
    std::int64_t stt_to_llm_ms = 0;   // transcript to the model request
    std::int64_t llm_to_tts_ms = 0;   // the piece's last token to the speech request
    std::int64_t tts_to_leg_ms = 0;   // first audio chunk to the first agent audio on the leg
  };
  std::vector<TurnTiming> timings;
  std::uint64_t fed_ms = 0;
  std::uint64_t call_ms = 0;
  std::optional<engine::HarnessCounters> counters;
  std::vector<std::string> failed;  // expectations that did not hold
  bool ok() const { return failed.empty(); }
  std::string json_line() const;
};

// One run: the fakes, the data folder, the application and its runtime.
// Calls may run at once from several threads.
class Sim {
 public:
  Sim(Scenario scenario, SimOptions options);
  ~Sim();
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  // Runs one call of the scenario (its caller's timeline repeated until
  // `loop_ms` when given) and checks its expectations.
  CallOutcome run_call(std::optional<std::uint32_t> loop_ms = std::nullopt);

  // The silence that ends a caller's turn for the scenario's agent.
  std::uint32_t patience_ms() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::callsim
