#pragma once
// A fixed set of worker threads taking jobs from one queue, first in, first
// out. Posting never waits on the workers: a job is queued under a lock held
// only for the push, and a post wakes one sleeping worker through a futex,
// none when no worker sleeps. (A condition variable's signal can block the
// poster until the woken thread runs; measured here, all network threads
// stalled 25 ms at once on one when a busy machine was slow to schedule a
// pool thread. The standard semaphore and atomic wait spin and yield before
// sleeping, so idle workers took CPU from the threads with work due.)
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/thread_role.hpp"

namespace corvane::runtime {

class WorkerPool {
 public:
  // Each worker takes `role`, named after its name and the worker's index
  // ("blk-0", "blk-1", ...).
  explicit WorkerPool(unsigned threads, ThreadRole role = {});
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
  // Workers waiting for a job, and wakes sent to them not yet taken (both
  // under mu_): a post wakes a worker only while sleepers outnumber the
  // wakes already on their way.
  unsigned sleepers_ = 0;
  unsigned wakes_sent_ = 0;
  // The futex word: bumped under mu_ by every wake, so a worker that read it
  // before a wake never goes to sleep past that wake.
  std::atomic<std::uint32_t> wake_word_{0};
  std::vector<std::thread> threads_;
};

}  // namespace corvane::runtime
