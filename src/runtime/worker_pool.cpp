#include "runtime/worker_pool.hpp"

#include <climits>
#include <utility>

#include "runtime/futex.hpp"

namespace corvane::runtime {

WorkerPool::WorkerPool(unsigned threads, ThreadRole role) {
  threads_.reserve(threads);
  // A thread the system cannot start throws: those started are joined first.
  try {
    for (unsigned i = 0; i < threads; ++i) {
      ThreadRole own = role;
      if (!own.name.empty()) own.name = thread_role_name(role.name, i);
      threads_.emplace_back([this, own = std::move(own)] {
        this_thread_take_role(own);
        work();
      });
    }
  } catch (...) {
    stop_and_join();
    throw;
  }
}

WorkerPool::~WorkerPool() { stop_and_join(); }

void WorkerPool::post(std::function<void()> job) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    queue_.push_back(std::move(job));
    if (sleepers_ > wakes_sent_) {
      ++wakes_sent_;
      wake_word_.fetch_add(1, std::memory_order_relaxed);
      wake = true;
    }
  }
  // Outside the lock: the woken worker's first step is to take it.
  if (wake) futex_wake(wake_word_, 1);
}

void WorkerPool::stop_and_join() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    if (!stopped_) {
      stopped_ = true;
      dropped.swap(queue_);
    }
    wake_word_.fetch_add(1, std::memory_order_relaxed);
  }
  futex_wake(wake_word_, INT_MAX);
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  // The dropped jobs are destroyed here, outside the lock.
}

void WorkerPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (stopped_) return;
    if (!queue_.empty()) {
      std::function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // its captures go before the lock is taken again
      lock.lock();
      continue;
    }
    // Read under the lock: any wake after this point changes the word, so
    // the wait below returns at once instead of sleeping through it.
    const std::uint32_t seen = wake_word_.load(std::memory_order_relaxed);
    ++sleepers_;
    lock.unlock();
    futex_wait(wake_word_, seen);
    lock.lock();
    --sleepers_;
    if (wakes_sent_ > 0) --wakes_sent_;
  }
}

}  // namespace corvane::runtime
