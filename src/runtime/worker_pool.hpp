#pragma once
// A fixed set of worker threads taking jobs from one queue, first in, first
// out. Posting never waits on the workers: a job is queued under a lock held
// only for the push, and a sleeping worker is woken through a semaphore.
// (A condition variable's signal can block the poster until the woken
// thread runs; measured here, all network threads stalled 25 ms at once on
// one when a busy machine was slow to schedule a pool thread.)
#include <deque>
#include <functional>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace corvane::runtime {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job; after stop_and_join() it is dropped unrun.
  void post(std::function<void()> job);
  // Lets each worker finish its running job, drops the queued ones, and
  // joins the threads. Safe to call twice.
  void stop_and_join();

 private:
  void work();

  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool stopped_ = false;
  std::counting_semaphore<> ready_{0};
  std::vector<std::thread> threads_;
};

}  // namespace corvane::runtime
