#pragma once
// Counters a measuring harness (callsim, the call latency benchmark) turns
// on for every call of the process: the thread CPU time the session task
// spends on caller audio, on the 20 ms tick and on housekeeping, and the
// ticks that came late. Off unless a report is installed; a call started
// while they are off keeps them off.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/clock.hpp"

namespace corvane::engine {

struct HarnessCounters {
  std::uint64_t audio_cpu_ns = 0;         // caller-audio messages
  std::uint64_t tick_cpu_ns = 0;          // the 20 ms tick (playout and filler check)
  std::uint64_t housekeeping_cpu_ns = 0;  // the 100 ms housekeeping
  std::uint64_t audio_messages = 0;
  std::uint64_t ticks = 0;
  // A tick served 10 ms or more after its time (a late one also stands
  // for the ticks it merged); the loop's first tick, which stands for the
  // start-up, is not judged.
  std::uint64_t late_ticks = 0;
  std::uint64_t max_lateness_us = 0;
  // The first late ticks (at most kLateTicksKept): when each was due and
  // when it was served, for telling them from the machine's own stalls.
  static constexpr std::size_t kLateTicksKept = 64;
  struct LateTick {
    runtime::TimePoint due;
    runtime::TimePoint served;
  };
  std::vector<LateTick> late;
};

// Called once per call, when its loop ends, with the call id.
using HarnessReport = std::function<void(const std::string& call_id, const HarnessCounters&)>;

// Installs the report (an empty one turns the counters off).
void harness_counters_install(HarnessReport report);
// The installed report; empty when the counters are off.
std::shared_ptr<const HarnessReport> harness_counters_report();

// The calling thread's CPU time.
std::uint64_t thread_cpu_ns();

// Adds the thread CPU time of its scope to one counter (nothing when off).
class HarnessSpan {
 public:
  HarnessSpan(HarnessCounters* counters, std::uint64_t HarnessCounters::*field)
      : counters_(counters), field_(field), start_(counters ? thread_cpu_ns() : 0) {}
  ~HarnessSpan() {
    if (counters_) counters_->*field_ += thread_cpu_ns() - start_;
  }
  HarnessSpan(const HarnessSpan&) = delete;
  HarnessSpan& operator=(const HarnessSpan&) = delete;

 private:
  HarnessCounters* counters_;
  std::uint64_t HarnessCounters::*field_;
  std::uint64_t start_;
};

// Counts a 20 ms tick due at `due` and served at `served`.
void harness_tick(HarnessCounters* counters, runtime::TimePoint due, runtime::TimePoint served);

}  // namespace corvane::engine
