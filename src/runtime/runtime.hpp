#pragma once
// The process's async runtime: network threads running one io_context, a
// separate pool for blocking work (SQLite, inference, file I/O, key
// derivation, process start) so that none of it can stall a network thread,
// and the clock everything measures time with.
//
// Destroy every JoinHandle before the Runtime that spawned its task.
#include <cstdint>
#include <exception>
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
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/clock.hpp"
#include "runtime/task.hpp"

namespace corvane::runtime {

struct RuntimeOptions {
  unsigned network_threads = 2;
  unsigned blocking_threads = 0;  // 0: max(4, hardware threads)
  Clock* clock = nullptr;         // nullptr: the system clock; must outlive the runtime
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions opts = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::io_context::executor_type executor() { return io_.get_executor(); }
  asio::thread_pool::executor_type blocking_executor() { return blocking_.get_executor(); }
  Clock& clock() { return *clock_; }
  unsigned network_threads() const { return unsigned(threads_.size()); }
  unsigned blocking_threads() const { return blocking_count_; }

  template <typename T>
  JoinHandle<T> spawn(asio::awaitable<T> body, SpawnOptions opts = {}) {
    return runtime::spawn(io_, std::move(body), opts);
  }

  // Runs `f` on the blocking pool and resumes the caller with its result
  // (or its exception). The job sees the caller's interface language. Once
  // started it runs to the end even if the waiting task is aborted: `f` may
  // hold references into the waiting coroutine, which must outlive it.
  template <typename F>
  asio::awaitable<std::invoke_result_t<F&>> spawn_blocking(F f) {
    using R = std::invoke_result_t<F&>;
    using Slot = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    std::optional<Slot> result;
    std::exception_ptr error;
    int lang = i18n_detail::task_language_slot();
    // Built before the co_await (see JoinHandle::join_state).
    auto job = asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&, lang](auto handler) {
          auto back = asio::prefer(asio::get_associated_executor(handler),
                                   asio::execution::outstanding_work.tracked);
          asio::post(blocking_, [&, lang, back, f = std::move(f), h = std::move(handler)]() mutable {
            {
              LanguageSlotScope scope(lang);
              try {
                if constexpr (std::is_void_v<R>) {
                  f();
                  result.emplace();
                } else {
                  result.emplace(f());
                }
              } catch (...) {
                error = std::current_exception();
              }
            }
            asio::post(back, std::move(h));
          });
        },
        asio::use_awaitable);
    co_await std::move(job);
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*result);
  }

  // Runs `body` as a task and blocks the calling thread until it ends (for
  // the program's entry points and tests; never from a runtime thread).
  template <typename T>
  T block_on(asio::awaitable<T> body, SpawnOptions opts = {}) {
    return spawn(std::move(body), opts).wait();
  }

  // Stops the network threads and the blocking pool and joins them. Tasks
  // still waiting are dropped with the io_context. Called by the destructor.
  void shutdown();

 private:
  Clock* clock_;
  unsigned blocking_count_;
  asio::io_context io_;
  asio::thread_pool blocking_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace corvane::runtime
