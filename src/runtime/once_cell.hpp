#pragma once
// One-time asynchronous initialisation. The first task to ask runs the
// initialiser; the others wait for its value. When the initialiser fails
// (an error or an exception) or its task is cancelled, nothing is stored
// and the next waiter runs it again.
//
// The value is handed out by copy: hold something cheap to copy (a
// shared_ptr to a loaded model, a small record).
#include <atomic>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "runtime/async_mutex.hpp"

namespace corvane::runtime {

template <typename T>
class OnceCell {
 public:
  // The value if it is set.
  std::optional<T> get() const {
    if (!ready_.load(std::memory_order_acquire)) return std::nullopt;
    return value_;
  }
  bool ready() const { return ready_.load(std::memory_order_acquire); }

  // `init` is a callable returning asio::awaitable<T>.
  template <typename F>
  boost::asio::awaitable<T> get_or_init(F init) {
    if (ready_.load(std::memory_order_acquire)) co_return *value_;
    auto guard = co_await mu_.lock();
    if (!ready_.load(std::memory_order_relaxed)) {
      // Named first: g++ 12 may destroy a temporary twice when it shares a
      // full-expression with co_await.
      T value = co_await init();
      value_.emplace(std::move(value));
      ready_.store(true, std::memory_order_release);
    }
    co_return *value_;
  }

  // `init` is a callable returning asio::awaitable<Result<T>>; an error is
  // passed to this caller and not stored.
  template <typename F>
  boost::asio::awaitable<Result<T>> get_or_try_init(F init) {
    if (ready_.load(std::memory_order_acquire)) co_return *value_;
    auto guard = co_await mu_.lock();
    if (!ready_.load(std::memory_order_relaxed)) {
      Result<T> r = co_await init();
      if (!r) co_return std::move(r).error();
      value_.emplace(std::move(r).value());
      ready_.store(true, std::memory_order_release);
    }
    co_return *value_;
  }

 private:
  AsyncMutex mu_;
  std::atomic<bool> ready_{false};
  std::optional<T> value_;  // written once, under mu_, before ready_
};

}  // namespace corvane::runtime
