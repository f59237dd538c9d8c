#pragma once
// Tasks: coroutines spawned on their own strand (on a call loop, which one
// thread runs, on the loop itself), owned by a JoinHandle. Dropping the
// handle (or abort()) cancels the task: the operation it waits on completes
// with operation_aborted, which unwinds the coroutine. detach() lets it run
// on by itself.
#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "i18n/language.hpp"
#include "runtime/completion.hpp"
#include "runtime/task_executor.hpp"
#include "runtime/task_registry.hpp"

namespace corvane::runtime {

struct SpawnOptions {
  // Interface language for everything the task runs (and the blocking jobs
  // it starts); nullopt: the process-wide language.
  std::optional<std::uint8_t> language;
};

// The override of the running task, for passing it on to a task it spawns.
inline std::optional<std::uint8_t> current_language_override() {
  int v = i18n_detail::task_language_slot();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

namespace detail {

template <typename T>
struct TaskState : TaskCore {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  explicit TaskState(TaskExecutor e) : TaskCore(std::move(e)) {}

  std::optional<Value> value;
  std::exception_ptr error;
  // The task waiting in join(), with the executor it resumes on.
  struct Joiner {
    asio::any_io_executor ex;
    asio::any_completion_handler<void(boost::system::error_code)> handler;
  };
  std::optional<Joiner> joiner;

  void finish(std::optional<Value> v, std::exception_ptr e) {
    std::optional<Joiner> j;
    {
      std::lock_guard lock(mu);
      value = std::move(v);
      error = std::move(e);
      done = true;
      j.swap(joiner);
    }
    cv.notify_all();
    if (j) complete_joiner(std::move(*j), {});
  }

  static void complete_joiner(Joiner j, boost::system::error_code ec) {
    post_completion(j.ex, std::move(j.handler), ec);
  }

  // Takes the outcome; rethrows the task's exception.
  T take() {
    std::lock_guard lock(mu);
    // Moved out so the exception is released by the thread that handles it.
    if (error) std::rethrow_exception(std::exchange(error, nullptr));
    if constexpr (!std::is_void_v<T>) return std::move(*value);
  }
};

template <typename T>
asio::awaitable<void> run_task(std::shared_ptr<TaskState<T>> st, asio::awaitable<T> body) {
  // The exception is taken out of the handler before it is published: the
  // catch block's own reference is released here, before a waiter on
  // another thread can see (and free) the exception object.
  std::exception_ptr error;
  try {
    // Cancelled before it was started (the runtime shutting down while it
    // was being spawned).
    if (st->cancelled()) throw boost::system::system_error(asio::error::operation_aborted);
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      st->finish(std::monostate{}, nullptr);
    } else {
      // Named first: g++ 12 may destroy a temporary twice when it shares a
      // full-expression with co_await.
      T value = co_await std::move(body);
      st->finish(std::move(value), nullptr);
    }
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  st->finish(std::nullopt, std::move(error));
}

}  // namespace detail

template <typename T>
class [[nodiscard]] JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> st) : st_(std::move(st)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&& o) noexcept {
    if (this != &o) {
      abort();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  ~JoinHandle() { abort(); }

  bool valid() const { return st_ != nullptr; }

  bool is_finished() const {
    if (!st_) return true;
    std::lock_guard lock(st_->mu);
    return st_->done;
  }

  // Asks the task to stop: the operation it waits on (or its next one)
  // fails with operation_aborted. The handle can still be joined.
  void abort() {
    if (st_) st_->cancel();
  }

  // Lets the task run on with nobody owning it.
  void detach() { st_.reset(); }

  // Waits for the task from another task; returns its value or rethrows its
  // exception (operation_aborted when it was aborted). Cancelling the waiter
  // leaves the task alone (the handle still owns it). Join once.
  asio::awaitable<T> join() {
    assert(st_);
    return join_state(st_);
  }

  // Blocks the calling thread until the task ends. Never call it from a
  // runtime thread: the task may need that very thread to finish.
  T wait() {
    assert(st_);
    auto st = std::move(st_);
    {
      std::unique_lock lock(st->mu);
      st->cv.wait(lock, [&] { return st->done; });
    }
    return st->take();
  }

 private:
  // A free-standing coroutine taking the state by value: the frame owns
  // what it waits on, whatever happens to the handle meanwhile.
  static asio::awaitable<T> join_state(std::shared_ptr<detail::TaskState<T>> st) {
    // Built before the co_await: g++ 12 destroys a temporary that owns
    // something (this lambda's copy of `st`) twice when it sits in the
    // co_await expression itself.
    auto wait = asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
        [st](auto handler) {
          using Joiner = typename detail::TaskState<T>::Joiner;
          asio::any_io_executor ex = asio::get_associated_executor(handler);
          std::unique_lock lock(st->mu);
          if (st->done) {
            lock.unlock();
            detail::TaskState<T>::complete_joiner(Joiner{ex, std::move(handler)}, {});
            return;
          }
          st->joiner.emplace(Joiner{ex, std::move(handler)});
          // The type-erased handler chains a cancellation state of its own
          // into the caller's slot; ours goes into that one.
          auto slot = asio::get_associated_cancellation_slot(st->joiner->handler);
          if (slot.is_connected()) {
            slot.assign([st](asio::cancellation_type_t) {
              std::unique_lock lock(st->mu);
              if (!st->joiner) return;
              auto j = std::move(*st->joiner);
              st->joiner.reset();
              lock.unlock();
              detail::TaskState<T>::complete_joiner(std::move(j), asio::error::operation_aborted);
            });
          }
        },
        asio::use_awaitable);
    co_await std::move(wait);
    co_return st->take();
  }

  std::shared_ptr<detail::TaskState<T>> st_;
};

// Starts `body` on a fresh strand of `io` (on `io` itself when one thread
// runs it: see make_task_executor). The task is known to `io`'s task
// registry until its frames are gone, so that a runtime shutting down can
// cancel it.
template <typename T>
JoinHandle<T> spawn(asio::io_context& io, asio::awaitable<T> body, SpawnOptions opts = {}) {
  int lang = opts.language ? int(*opts.language) : -1;
  auto st = std::make_shared<detail::TaskState<T>>(make_task_executor(io, lang));
  auto registry = detail::task_registry(io);
  bool closed = registry->add(st);
  // The completion handler keeps the state, and with it the cancellation
  // signal, until the task's coroutine stack is gone: asio keeps its
  // cancellation state in memory owned by that signal and clears it while
  // unwinding, after the body has already reported its outcome. Its lease
  // leaves the registry at the same point.
  auto task = detail::run_task<T>(st, std::move(body));
  auto ended = asio::bind_cancellation_slot(
      st->signal.slot(), [st, lease = detail::TaskLease(std::move(registry), st.get())](std::exception_ptr) {});
  if (runs_on_one_thread(io)) {
    // co_spawn's first step is a dispatch, which on the loop's own thread
    // would run the body before spawn returns (while the spawner may hold a
    // lock the body takes); the body starts in a handler of its own, as a
    // strand starts it.
    asio::post(io, [ex = st->ex, task = std::move(task), ended = std::move(ended)]() mutable {
      asio::co_spawn(ex, std::move(task), std::move(ended));
    });
  } else {
    asio::co_spawn(st->ex, std::move(task), std::move(ended));
  }
  if (closed) st->cancel();
  return JoinHandle<T>(std::move(st));
}

}  // namespace corvane::runtime
