#pragma once
// Where the runtime's time comes from. Code that waits or measures takes a
// Clock& so that tests can hand it a ManualClock and move time by hand: its
// timers fire only when the test advances it, so no test sleeps for real.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace corvane::runtime {

namespace asio = boost::asio;
using error_code = boost::system::error_code;

using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  using WaitHandler = asio::any_completion_handler<void(error_code)>;

  virtual ~Clock() = default;
  // Monotonic time: deadlines, intervals, durations.
  virtual TimePoint now() const = 0;
  // Calendar time: what gets stored and shown.
  virtual WallTime wall_now() const = 0;

  // Completes `handler` on `ex` with no error once now() >= at, or with
  // operation_aborted when the handler's cancellation slot is emitted first.
  // Completion is always posted, never run inside this call.
  virtual void async_wait_until(asio::any_io_executor ex, TimePoint at, WaitHandler handler) = 0;

  // Drops, without completing them, the waits whose executor belongs to
  // `ctx`: called by a runtime that is shutting down, so that nothing is
  // left pointing into its io_context.
  virtual void forget(asio::execution_context& ctx) {}
};

// The real clocks (steady and system) with asio timers.
class SystemClock final : public Clock {
 public:
  TimePoint now() const override;
  WallTime wall_now() const override;
  void async_wait_until(asio::any_io_executor ex, TimePoint at, WaitHandler handler) override;
};

// The process-wide real clock.
Clock& system_clock();

// A clock that stands still until the test moves it.
class ManualClock final : public Clock {
 public:
  // Starts at an arbitrary monotonic point and at `wall_start` on the calendar.
  explicit ManualClock(WallTime wall_start = WallTime(std::chrono::seconds(1767225600)));  // 2026-01-01T00:00:00Z
  ~ManualClock() override;

  TimePoint now() const override;
  WallTime wall_now() const override;
  void async_wait_until(asio::any_io_executor ex, TimePoint at, WaitHandler handler) override;
  void forget(asio::execution_context& ctx) override;

  // Moves both times forward and fires every timer whose time has come, in
  // deadline order, also when several threads advance at once.
  void advance(Duration d);
  // Timers armed and neither fired nor cancelled.
  std::size_t pending() const;
  // Timers armed since the clock was made, fired or not: a test sees that a
  // task parked again (re-armed its wait) even when `pending()` stays the same.
  std::uint64_t armed_total() const;
  // Blocks the calling (test) thread until at least `n` timers are armed, so
  // a test can advance only once a task has parked on the clock. False when
  // `limit` of real time passes first.
  bool wait_pending(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Blocks the calling (test) thread until a timer for `at`, armed once
  // `since` had been armed in all (an armed_total() read before), waits: a
  // task parked anew on that very deadline, which another task's timer (one
  // more armed, one more pending, one armed earlier for the same instant)
  // cannot stand in for. False when `limit` of real time passes first.
  bool wait_armed_for(TimePoint at, std::uint64_t since = 0,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct Waiter {
    asio::any_io_executor ex;  // tracks work, so the context stays alive while waiting
    WaitHandler handler;
  };
  void cancel(std::pair<TimePoint, std::uint64_t> key);

  std::mutex advance_mu_;  // held by advance() from start to end
  mutable std::mutex mu_;
  mutable std::condition_variable armed_;
  Duration offset_{0};
  WallTime wall_start_;
  std::uint64_t next_id_ = 0;
  std::map<std::pair<TimePoint, std::uint64_t>, Waiter> waiters_;
};

// Initiating function over Clock::async_wait_until for any completion token.
template <typename Token>
auto async_wait_until(Clock& clock, TimePoint at, Token&& token) {
  return asio::async_initiate<Token, void(error_code)>(
      [&clock, at](auto handler) {
        auto ex = asio::get_associated_executor(handler);
        clock.async_wait_until(asio::any_io_executor(ex), at, Clock::WaitHandler(std::move(handler)));
      },
      token);
}

// Coroutine forms; they throw boost::system::system_error(operation_aborted)
// when the task is cancelled while waiting.
asio::awaitable<void> sleep_until(Clock& clock, TimePoint at);
asio::awaitable<void> sleep_for(Clock& clock, Duration d);

}  // namespace corvane::runtime
