/*
 * Bounds a run of receives with one timer, whose state is shared between the owner and the timer's
 * handler. start_receive arms the timer and lends out a cancellation slot; fired signals that slot
 * if the deadline passes while a receive is open; finish_receive closes the receive and tells
 * whether that happened. A mutex orders the two sides.
 */
#include "runtime/receive_deadline.hpp"

#include <cstdint>
#include <mutex>
#include <optional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>

namespace corvane::runtime {

namespace asio = boost::asio;

struct ReceiveDeadline::State : std::enable_shared_from_this<State> {
  explicit State(Clock& c, TimePoint t) : clock(&c), at(t) {}

  std::mutex mu;
  Clock* clock;
  TimePoint at;
  asio::any_io_executor ex;
  std::optional<TimePoint> armed_for;  // the waiting timer's time
  std::uint64_t generation = 0;        // of the waiting timer
  asio::cancellation_signal timer_cancel;
  asio::cancellation_signal receive_cancel;
  bool receiving = false;
  bool expired = false;  // the deadline ended the current receive
  bool closed = false;

  // Under `mu`. Signals are emitted only while their operation waits: a
  // finished one's cancellation handler may point at what is gone.
  void arm() {
    if (closed || !ex) return;
    if (armed_for && *armed_for <= at) return;  // fires first and re-arms for `at`
    if (armed_for) timer_cancel.emit(asio::cancellation_type::total);
    armed_for = at;
    // With the timer armed for 10 and the deadline moved to 5, this goes from 1 to 2, so the
    // cancelled handler, still carrying 1, is ignored by fired.
    const std::uint64_t gen = ++generation;
    // The handler owns a share of the state, so it may still run after the ReceiveDeadline is
    // gone.
    clock->async_wait_until(
        ex, at,
        Clock::WaitHandler(asio::bind_cancellation_slot(
            timer_cancel.slot(),
            asio::bind_executor(ex, [self = shared_from_this(), gen](error_code ec) { self->fired(gen, ec); }))));
  }

  void fired(std::uint64_t gen, error_code ec) {
    std::lock_guard lock(mu);
    if (gen != generation) return;  // replaced by an earlier deadline
    // Cleared only past the generation check: a replaced timer's handler would otherwise erase the
    // record of its successor.
    armed_for.reset();
    if (ec || closed) return;
    if (clock->now() < at) {
      arm();  // the deadline moved on meanwhile
      return;
    }
    if (receiving && !expired) {
      expired = true;
      receive_cancel.emit(asio::cancellation_type::total);
    }
  }
};

ReceiveDeadline::ReceiveDeadline(Clock& clock, TimePoint at) : st_(std::make_shared<State>(clock, at)) {}

ReceiveDeadline::~ReceiveDeadline() {
  std::lock_guard lock(st_->mu);
  st_->closed = true;
  if (st_->armed_for) {
    st_->armed_for.reset();
    st_->timer_cancel.emit(asio::cancellation_type::total);
  }
}

void ReceiveDeadline::set(TimePoint at) {
  std::lock_guard lock(st_->mu);
  st_->at = at;
  // With no timer armed, the new time just waits for the next start_receive.
  if (st_->armed_for && *st_->armed_for > at) st_->arm();
}

TimePoint ReceiveDeadline::at() const {
  std::lock_guard lock(st_->mu);
  return st_->at;
}

bool ReceiveDeadline::passed() const { return st_->clock->now() >= at(); }

asio::cancellation_slot ReceiveDeadline::start_receive(const asio::any_io_executor& ex) {
  std::lock_guard lock(st_->mu);
  if (!st_->ex) st_->ex = ex;
  st_->receiving = true;
  st_->expired = false;
  st_->arm();
  return st_->receive_cancel.slot();
}

void ReceiveDeadline::cancel_receive(asio::cancellation_type_t type) {
  std::lock_guard lock(st_->mu);
  // `expired` stays false here, so finish_receive does not report a time out.
  if (st_->receiving) st_->receive_cancel.emit(type);
}

bool ReceiveDeadline::finish_receive() {
  std::lock_guard lock(st_->mu);
  // From here on fired no longer emits on the slot of a receive that has ended.
  st_->receiving = false;
  return st_->expired;
}

}  // namespace corvane::runtime
