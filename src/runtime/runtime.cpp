#include "runtime/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

#include "lib/log.hpp"
#include "runtime/task_registry.hpp"

namespace corvane::runtime {

namespace {
// How long shutdown waits for cancelled tasks to unwind. Only a task that
// ignores its cancellation (or waits on a blocking job that takes this long)
// reaches it.
constexpr std::chrono::seconds kShutdownGrace{10};

unsigned blocking_pool_size(const RuntimeOptions& o) {
  if (o.blocking_threads) return o.blocking_threads;
  return std::max(4u, std::thread::hardware_concurrency());
}

unsigned realtime_pool_size(const RuntimeOptions& o) {
  if (o.realtime_threads) return o.realtime_threads;
  return std::max(2u, std::thread::hardware_concurrency() / 2);
}
}  // namespace

unsigned network_threads_for_calls() { return std::max(2u, std::thread::hardware_concurrency() / 2); }

Runtime::Runtime(RuntimeOptions opts)
    : clock_(opts.clock ? opts.clock : &system_clock()),
      blocking_count_(blocking_pool_size(opts)),
      realtime_count_(realtime_pool_size(opts)),
      io_(int(std::max(1u, opts.network_threads))),
      blocking_(blocking_count_),
      realtime_(realtime_count_) {
  work_.emplace(io_.get_executor());
  unsigned n = std::max(1u, opts.network_threads);
  threads_.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    threads_.emplace_back([this] {
      // A handler that throws must not take the thread (and the process) down.
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const std::exception& e) {
          log::error("runtime", "Excepție neprinsă pe un fir de rețea: {}", e.what());
        } catch (...) {
          log::error("runtime", "Excepție neprinsă pe un fir de rețea");
        }
      }
    });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  // Every task still running is cancelled, and the network threads (and
  // the blocking pool, for jobs already running) keep going until each has
  // unwound: its locals and frames are destroyed here, on the runtime's own
  // threads, and leave nothing behind in channels, mutexes or clocks that
  // outlive the runtime.
  auto tasks = detail::task_registry(io_);
  tasks->close();
  if (!threads_.empty() && !tasks->wait_empty(kShutdownGrace)) {
    log::error("runtime", "La oprirea runtime-ului, {} sarcini nu s-au încheiat după anulare", tasks->live());
  }
  work_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  blocking_.stop_and_join();
  realtime_.stop_and_join();
  // Waits parked on an outside clock would otherwise outlive the io_context
  // their handlers point into.
  clock_->forget(io_);
}

}  // namespace corvane::runtime
