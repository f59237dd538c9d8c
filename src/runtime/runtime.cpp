#include "runtime/runtime.hpp"

#include <algorithm>
#include <exception>

#include "lib/log.hpp"

namespace corvane::runtime {

namespace {
unsigned blocking_pool_size(const RuntimeOptions& o) {
  if (o.blocking_threads) return o.blocking_threads;
  return std::max(4u, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(RuntimeOptions opts)
    : clock_(opts.clock ? opts.clock : &system_clock()),
      blocking_count_(blocking_pool_size(opts)),
      io_(int(std::max(1u, opts.network_threads))),
      blocking_(blocking_count_) {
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
  work_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  blocking_.stop();
  blocking_.join();
  // Waits parked on an outside clock would otherwise outlive the io_context
  // their handlers point into.
  clock_->forget(io_);
}

}  // namespace corvane::runtime
