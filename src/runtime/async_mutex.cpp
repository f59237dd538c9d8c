#include "runtime/async_mutex.hpp"

#include <cstdint>
#include <deque>
#include <mutex>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/completion.hpp"

namespace corvane::runtime {

namespace asio = boost::asio;
using boost::system::error_code;

// The lock and the tasks waiting for it, first come first served. Unlocking
// hands the lock straight to the first waiter, so nobody can overtake the
// queue; a cancelled waiter leaves the queue without it. Our own queue
// rather than an asio channel: no executor of its own, and a waiter that
// leaves is gone from it at once.
struct AsyncMutex::Impl {
  using Handler = asio::any_completion_handler<void(error_code)>;
  struct Waiter {
    std::uint64_t id;
    asio::any_io_executor ex;
    Handler handler;
  };

  std::mutex mu;
  bool locked = false;
  std::uint64_t next_id = 0;
  std::deque<Waiter> waiters;

  bool try_take() {
    std::lock_guard lock(mu);
    if (locked) return false;
    locked = true;
    return true;
  }

  // Takes the lock at once when free, else queues `handler`.
  void wait(asio::any_io_executor ex, Handler handler) {
    std::unique_lock lock(mu);
    if (!locked) {
      locked = true;
      lock.unlock();
      detail::post_completion(ex, std::move(handler), error_code{});
      return;
    }
    std::uint64_t id = next_id++;
    waiters.push_back(Waiter{id, std::move(ex), std::move(handler)});
    auto slot = asio::get_associated_cancellation_slot(waiters.back().handler);
    if (slot.is_connected()) slot.assign([this, id](asio::cancellation_type_t) { cancel(id); });
  }

  void release() {
    std::unique_lock lock(mu);
    if (waiters.empty()) {
      locked = false;
      return;
    }
    Waiter w = std::move(waiters.front());
    waiters.pop_front();
    lock.unlock();
    detail::post_completion(w.ex, std::move(w.handler), error_code{});
  }

  void cancel(std::uint64_t id) {
    std::unique_lock lock(mu);
    for (auto it = waiters.begin(); it != waiters.end(); ++it) {
      if (it->id != id) continue;
      Waiter w = std::move(*it);
      waiters.erase(it);
      lock.unlock();
      detail::post_completion(w.ex, std::move(w.handler), error_code(asio::error::operation_aborted));
      return;
    }
  }
};

AsyncMutex::AsyncMutex() : impl_(std::make_unique<Impl>()) {}
AsyncMutex::~AsyncMutex() = default;

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  if (impl_->try_take()) co_return Guard(this);
  Impl& impl = *impl_;
  // Built before the co_await: g++ 12 destroys temporaries that own
  // something twice when they sit in the co_await expression.
  auto wait = asio::async_initiate<decltype(asio::use_awaitable), void(error_code)>(
      [&impl](auto handler) {
        asio::any_io_executor ex =
            asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        impl.wait(std::move(ex), Impl::Handler(std::move(handler)));
      },
      asio::use_awaitable);
  // A cancelled wait throws operation_aborted, without the lock.
  co_await std::move(wait);
  co_return Guard(this);
}

AsyncMutex::Guard AsyncMutex::try_lock() {
  if (impl_->try_take()) return Guard(this);
  return Guard();
}

void AsyncMutex::unlock() { impl_->release(); }

}  // namespace corvane::runtime
