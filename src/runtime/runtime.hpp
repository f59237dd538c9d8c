#pragma once
// The process's async runtime: network threads (one io_context each, which
// tasks are spread over in turn), a separate pool for blocking work
// (SQLite, inference, file I/O, key derivation, process start) so that none
// of it can stall a network thread, a small pool for the short work a live
// call waits for on every audio frame (the voice detector's model step),
// which a queue of slow blocking jobs must not hold up, optional call loops
// (one thread and one io_context each) that live calls are spread over, and
// the clock everything measures time with.
//
// Destroy every JoinHandle before the Runtime that spawned its task.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/blocking_job.hpp"
#include "runtime/clock.hpp"
#include "runtime/task.hpp"
#include "runtime/thread_role.hpp"
#include "runtime/worker_pool.hpp"

namespace corvane::runtime {

struct RuntimeOptions {
  // Each with an io_context of its own: a call loop handing work to a
  // network thread wakes that one thread, with no lock or condition
  // variable shared by all of them (where call loops slept when a hundred
  // calls started together).
  unsigned network_threads = 2;
  unsigned blocking_threads = 0;  // 0: max(4, hardware threads)
  Clock* clock = nullptr;         // nullptr: the system clock; must outlive the runtime
  unsigned realtime_threads = 0;  // 0: max(2, hardware threads / 2)
  // Single-thread loops for live calls (spawn_call); 0: calls run on the
  // network threads. A loop's thread sleeps in its own epoll and is woken
  // through it: no lock or condition variable is shared with the other
  // loops, so one thread held up stalls only the calls on its loop.
  unsigned call_loops = 0;
};

// A runtime for a process that carries live calls: max(2, hardware threads
// / 2) network threads (two fell behind when tens of calls started or
// ended together) and as many call loops.
RuntimeOptions runtime_options_for_calls();

// What the runtime's threads are called ("net-0", "call-3", "rt-1",
// "blk-7") and how far each kind yields to the call loops.
struct RuntimeThreadRoles {
  ThreadRole network;
  ThreadRole call_loop;
  ThreadRole realtime;
  ThreadRole blocking;
};
const RuntimeThreadRoles& runtime_thread_roles();

class Runtime {
 public:
  explicit Runtime(RuntimeOptions opts = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The first network thread's io_context (for the process's own objects:
  // signals, acceptors, the SIP user agents).
  asio::io_context& io() { return io_; }
  asio::io_context::executor_type executor() { return io_.get_executor(); }
  // The next network thread's io_context, in turn.
  asio::io_context& network_io();
  Clock& clock() { return *clock_; }
  unsigned network_threads() const { return unsigned(threads_.size()); }
  unsigned blocking_threads() const { return blocking_count_; }
  unsigned realtime_threads() const { return realtime_count_; }
  unsigned call_loops() const { return unsigned(call_loops_.size()); }

  // The io_context for the next live call: the call loops in turn, or the
  // network threads in turn when there are none.
  asio::io_context& call_io();

  // Starts a task on the next network thread (see network_io).
  template <typename T>
  JoinHandle<T> spawn(asio::awaitable<T> body, SpawnOptions opts = {}) {
    return runtime::spawn(network_io(), std::move(body), opts);
  }

  // Starts a live call's task on the next call loop (see call_io). What the
  // task spawns with spawn() runs on the network threads as usual.
  template <typename T>
  JoinHandle<T> spawn_call(asio::awaitable<T> body, SpawnOptions opts = {}) {
    return runtime::spawn(call_io(), std::move(body), opts);
  }

  // Runs `f` on the blocking pool and resumes the caller with its result
  // (or its exception). The job sees the caller's interface language.
  // When the waiting task is aborted before the job has started, the job is
  // dropped (it never runs) and the task ends at once with
  // operation_aborted. Once started the job runs to its end, and the task
  // waits for it (`f` may hold references into the waiting coroutine, which
  // must outlive it); its result is then dropped and the task ends with
  // operation_aborted.
  template <typename F>
  asio::awaitable<std::invoke_result_t<F&>> spawn_blocking(F f) {
    return run_on(blocking_, std::move(f));
  }

  // The same on the real-time pool: for short CPU work (well under a
  // millisecond) that a call's audio waits for. Never for I/O or anything
  // that can block.
  template <typename F>
  asio::awaitable<std::invoke_result_t<F&>> spawn_realtime(F f) {
    return run_on(realtime_, std::move(f));
  }

  // Queues `job` on the real-time pool with no task waiting for it: the
  // poster learns of its end by its own means (no network-thread handler
  // runs for it). Once the runtime is shutting down the job is destroyed
  // unrun, so whatever it owns must report its end from its destructor too.
  void post_realtime(std::function<void()> job) { realtime_.post(std::move(job)); }

  // Runs `body` as a task and blocks the calling thread until it ends (for
  // the program's entry points and tests; never from a runtime thread).
  template <typename T>
  T block_on(asio::awaitable<T> body, SpawnOptions opts = {}) {
    return spawn(std::move(body), opts).wait();
  }

  // Cancels every task still running (those spawned meanwhile too) and
  // waits until their coroutine frames are destroyed, on the network
  // threads and call loops; then stops those threads and the pools and
  // joins them. A task that ignores its cancellation for longer than a grace
  // period is left to the io_context (and logged). Called by the
  // destructor; call it from outside the runtime's threads.
  void shutdown();

 private:
  // Makes the network loops and call loops and starts their threads.
  void start_loops(const RuntimeOptions& opts);

  template <typename F>
  asio::awaitable<std::invoke_result_t<F&>> run_on(WorkerPool& pool, F f) {
    using R = std::invoke_result_t<F&>;
    using Job = detail::BlockingJob<F, R>;
    auto job = std::make_shared<Job>(std::move(f), i18n_detail::task_language_slot());
    // Built before the co_await (see JoinHandle::join_state).
    auto wait = asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
        [&pool, job](auto handler) {
          job->park(std::move(handler));
          pool.post([job] { job->run(); });
        },
        asio::use_awaitable);
    co_await std::move(wait);
    co_return job->take();
  }

  Clock* clock_;
  unsigned blocking_count_;
  unsigned realtime_count_;
  asio::io_context io_;  // the first network thread's
  struct NetworkLoop {
    asio::io_context io{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  };
  std::vector<std::unique_ptr<NetworkLoop>> other_networks_;  // the second network thread's and on
  std::atomic<unsigned> next_network_{0};
  WorkerPool blocking_;
  WorkerPool realtime_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  struct CallLoop {
    asio::io_context io{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::thread thread;
  };
  std::vector<std::unique_ptr<CallLoop>> call_loops_;
  std::atomic<unsigned> next_call_loop_{0};
};

}  // namespace corvane::runtime
