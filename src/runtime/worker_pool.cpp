#include "runtime/worker_pool.hpp"

#include <utility>

namespace corvane::runtime {

WorkerPool::WorkerPool(unsigned threads) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { stop_and_join(); }

void WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    queue_.push_back(std::move(job));
  }
  ready_.release();
}

void WorkerPool::stop_and_join() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    if (!stopped_) {
      stopped_ = true;
      dropped.swap(queue_);
    }
  }
  ready_.release(std::ptrdiff_t(threads_.size()));
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  // The dropped jobs are destroyed here, outside the lock.
}

void WorkerPool::work() {
  for (;;) {
    ready_.acquire();
    std::function<void()> job;
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      if (queue_.empty()) continue;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

}  // namespace corvane::runtime
