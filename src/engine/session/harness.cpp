/*
 * Holds the process-wide report behind a mutex and supplies the measurements that fill a call's
 * counters: thread CPU time and tick lateness. The report is handed out as a shared pointer, so a
 * call that took it can still use it after another is installed.
 */
#include "engine/session/harness.hpp"

#include <time.h>

#include <chrono>
#include <mutex>

namespace corvane::engine {

namespace {

std::mutex report_mu;
std::shared_ptr<const HarnessReport> report_installed;

}  // namespace

void harness_counters_install(HarnessReport report) {
  std::lock_guard lock(report_mu);
  // An empty function is stored as null, so testing the pointer is enough to know whether counters
  // are on.
  report_installed = report ? std::make_shared<const HarnessReport>(std::move(report)) : nullptr;
}

std::shared_ptr<const HarnessReport> harness_counters_report() {
  std::lock_guard lock(report_mu);
  return report_installed;
}

// Two readings can be subtracted only when both were taken on the same thread.
std::uint64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

void harness_tick(HarnessCounters* counters, runtime::TimePoint due, runtime::TimePoint served) {
  if (!counters) return;
  // The loop's first tick stands for the start-up before it (detector
  // model, opening): it is counted, not judged.
  if (counters->ticks++ == 0) return;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(served - due).count();
  // A tick served early counts as on time.
  if (us < 0) us = 0;
  // A tick 12.5 ms behind gives 12500 and counts as late; one at 9999 can only raise the maximum.
  if (us >= 10000) {
    ++counters->late_ticks;
    // Beyond the kept limit late ticks are still counted, only their times are dropped.
    if (counters->late.size() < HarnessCounters::kLateTicksKept) counters->late.push_back({due, served});
  }
  if (static_cast<std::uint64_t>(us) > counters->max_lateness_us) counters->max_lateness_us = static_cast<std::uint64_t>(us);
}

}  // namespace corvane::engine
