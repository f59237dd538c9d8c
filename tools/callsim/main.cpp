// callsim run [--leg pcm16|mulaw8k] FILE.json: runs the scripted call of a
// scenario file through the engine (see sim.hpp) and prints one JSON line
// per call: scenario, call_id, status, end_reason, turns, eos_to_audio_ms
// (one per answered caller utterance), ok, and the failed expectations.
// Exit status 0 when every expectation held, 1 when one did not (named on
// standard error), 2 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "sim.hpp"

namespace {

// Ends as the program does: output flushed, no exit-time destructors (the
// libraries' own threads may still be running then).
[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

int usage() {
  std::fprintf(stderr, "usage: callsim run [--leg pcm16|mulaw8k] FILE.json\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] != "run") return usage();
  callsim::SimOptions options;
  std::size_t i = 1;
  if (i + 1 < args.size() && args[i] == "--leg") {
    options.leg = args[i + 1];
    i += 2;
  }
  if (i + 1 != args.size()) return usage();
  try {
    callsim::Scenario scenario = callsim::scenario_load(args[i]);
    callsim::CallOutcome outcome;
    {
      callsim::Sim sim(std::move(scenario), options);
      outcome = sim.run_call();
    }
    std::printf("%s\n", outcome.json_line().c_str());
    std::fflush(stdout);
    for (const auto& f : outcome.failed) std::fprintf(stderr, "callsim: %s: failed: %s\n", outcome.scenario.c_str(), f.c_str());
    end_process(outcome.ok() ? 0 : 1);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "callsim: %s\n", e.what());
    end_process(1);
  }
}
