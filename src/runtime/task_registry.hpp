#pragma once
// Every task an io_context runs, so that the runtime can cancel them all
// when it shuts down and wait until their coroutine frames are gone, on its
// own threads, before the executors those frames point into are destroyed.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>

#include "runtime/task_executor.hpp"

namespace corvane::runtime::detail {

// What every task has whatever its result type: its executor, the signal that
// cancels it, and whether it has finished.
struct TaskCore : std::enable_shared_from_this<TaskCore> {
  explicit TaskCore(TaskExecutor e) : ex(std::move(e)) {}

  TaskExecutor ex;
  asio::cancellation_signal signal;  // emitted only on `ex`
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // Set by cancel(); read by the task when it first runs, so that a cancel
  // that reaches the strand before the task has connected its signal is not
  // lost.
  bool cancel_requested = false;

  // Asks the task to stop: the operation it waits on (or its next one)
  // fails with operation_aborted. Nothing once it has finished.
  void cancel();
  bool cancelled() {
    std::lock_guard lock(mu);
    return cancel_requested;
  }
};

class TaskRegistry {
 public:
  // Registers a task about to be started. True when the registry is closed
  // (the runtime is shutting down): the caller cancels the task once it has
  // started it.
  bool add(const std::shared_ptr<TaskCore>& task);
  // The task's coroutine frames are gone.
  void remove(const TaskCore* task);

  // Cancels every task, and every task added from now on.
  void close();
  // Waits until no task is left, at most `limit`. False on time-out.
  bool wait_empty(std::chrono::milliseconds limit);
  std::size_t live() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable empty_;
  bool closed_ = false;
  std::unordered_map<const TaskCore*, std::shared_ptr<TaskCore>> live_;
};

// Held by a task's completion handler: dropped once the task's frames are
// destroyed (the handler runs after the coroutine has unwound), or with the
// handler if it never runs.
class TaskLease {
 public:
  TaskLease(std::shared_ptr<TaskRegistry> reg, const TaskCore* task) : reg_(std::move(reg)), task_(task) {}
  TaskLease(TaskLease&& o) noexcept : reg_(std::move(o.reg_)), task_(o.task_) {}
  TaskLease(const TaskLease&) = delete;
  TaskLease& operator=(const TaskLease&) = delete;
  TaskLease& operator=(TaskLease&&) = delete;
  ~TaskLease() {
    if (reg_) reg_->remove(task_);
  }

 private:
  std::shared_ptr<TaskRegistry> reg_;
  const TaskCore* task_;
};

// The registry of the tasks `ctx` runs (created with it on first use). Shared
// so that a lease outliving the context never points at freed memory.
std::shared_ptr<TaskRegistry> task_registry(asio::execution_context& ctx);

}  // namespace corvane::runtime::detail
