#include "runtime/clock.hpp"

#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/consign.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/completion.hpp"

namespace corvane::runtime {

using detail::post_completion;

TimePoint SystemClock::now() const { return std::chrono::steady_clock::now(); }
WallTime SystemClock::wall_now() const { return std::chrono::system_clock::now(); }

void SystemClock::async_wait_until(asio::any_io_executor ex, TimePoint at, WaitHandler handler) {
  // The timer lives as long as its wait; the handler's cancellation slot
  // reaches the timer's own per-operation cancellation.
  auto timer = std::make_shared<asio::steady_timer>(ex, at);
  timer->async_wait(asio::consign(std::move(handler), timer));
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

ManualClock::ManualClock(WallTime wall_start) : wall_start_(wall_start) {}

ManualClock::~ManualClock() {
  // Whoever still waits is told the clock is gone rather than left hanging.
  std::map<std::pair<TimePoint, std::uint64_t>, Waiter> left;
  {
    std::lock_guard lock(mu_);
    left.swap(waiters_);
  }
  for (auto& [key, w] : left) {
    post_completion(w.ex, std::move(w.handler), error_code(asio::error::operation_aborted));
  }
}

TimePoint ManualClock::now() const {
  std::lock_guard lock(mu_);
  return TimePoint(std::chrono::hours(1)) + offset_;
}

WallTime ManualClock::wall_now() const {
  std::lock_guard lock(mu_);
  return wall_start_ + std::chrono::duration_cast<WallTime::duration>(offset_);
}

void ManualClock::async_wait_until(asio::any_io_executor ex, TimePoint at, WaitHandler handler) {
  auto tracked = asio::prefer(ex, asio::execution::outstanding_work.tracked);
  std::unique_lock lock(mu_);
  if (at <= TimePoint(std::chrono::hours(1)) + offset_) {
    lock.unlock();
    post_completion(tracked, std::move(handler), error_code{});
    return;
  }
  auto key = std::make_pair(at, next_id_++);
  auto slot = asio::get_associated_cancellation_slot(handler);
  waiters_.emplace(key, Waiter{tracked, std::move(handler)});
  // Assigned under the lock: a concurrent advance() cannot fire the waiter
  // before its cancellation is in place.
  if (slot.is_connected()) slot.assign([this, key](asio::cancellation_type_t) { cancel(key); });
  lock.unlock();
  armed_.notify_all();
}

void ManualClock::cancel(std::pair<TimePoint, std::uint64_t> key) {
  std::unique_lock lock(mu_);
  auto it = waiters_.find(key);
  if (it == waiters_.end()) return;  // already fired
  Waiter w = std::move(it->second);
  waiters_.erase(it);
  lock.unlock();
  post_completion(w.ex, std::move(w.handler), error_code(asio::error::operation_aborted));
}

void ManualClock::advance(Duration d) {
  // One advance at a time, from moving the time to handing out the last
  // due timer: two threads advancing at once would otherwise post their
  // batches interleaved, and waiters on one executor would wake out of
  // deadline order.
  std::lock_guard advancing(advance_mu_);
  std::vector<Waiter> due;
  {
    std::lock_guard lock(mu_);
    offset_ += d;
    auto now = TimePoint(std::chrono::hours(1)) + offset_;
    while (!waiters_.empty() && waiters_.begin()->first.first <= now) {
      due.push_back(std::move(waiters_.begin()->second));
      waiters_.erase(waiters_.begin());
    }
  }
  // In deadline order, so waiters on one executor wake in that order.
  for (auto& w : due) post_completion(w.ex, std::move(w.handler), error_code{});
}

void ManualClock::forget(asio::execution_context& ctx) {
  std::vector<Waiter> dropped;
  {
    std::lock_guard lock(mu_);
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      if (&asio::query(it->second.ex, asio::execution::context) == &ctx) {
        dropped.push_back(std::move(it->second));
        it = waiters_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Destroyed here, outside the lock: a handler may own a coroutine frame
  // whose destruction reaches back into this clock.
  dropped.clear();
}

std::size_t ManualClock::pending() const {
  std::lock_guard lock(mu_);
  return waiters_.size();
}

std::uint64_t ManualClock::armed_total() const {
  std::lock_guard lock(mu_);
  return next_id_;
}

bool ManualClock::wait_pending(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return armed_.wait_for(lock, limit, [&] { return waiters_.size() >= n; });
}

bool ManualClock::wait_armed_for(TimePoint at, std::uint64_t since, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return armed_.wait_for(lock, limit, [&] {
    // Keyed by deadline, then by the order of arming.
    auto it = waiters_.lower_bound(std::make_pair(at, since));
    return it != waiters_.end() && it->first.first == at;
  });
}

asio::awaitable<void> sleep_until(Clock& clock, TimePoint at) {
  co_await async_wait_until(clock, at, asio::use_awaitable);
}

asio::awaitable<void> sleep_for(Clock& clock, Duration d) {
  co_await async_wait_until(clock, clock.now() + d, asio::use_awaitable);
}

}  // namespace corvane::runtime
