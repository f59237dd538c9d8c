#pragma once
// A deadline that a run of receives shares (a stream read with a limit
// between items): one timer for the whole run instead of one armed and
// cancelled around every receive. Moving the deadline later re-arms
// nothing: the timer, firing before the deadline it now holds, arms itself
// once more for it. Moving it earlier than the armed timer re-arms.
//
// Used by one task: the deadline, and the receives it bounds
// (Receiver::recv_until(ReceiveDeadline&)), from that task only; one
// receive at a time.
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>

#include "runtime/clock.hpp"

namespace corvane::runtime {

class ReceiveDeadline {
 public:
  ReceiveDeadline(Clock& clock, TimePoint at);
  // Cancels the timer.
  ~ReceiveDeadline();
  ReceiveDeadline(const ReceiveDeadline&) = delete;
  ReceiveDeadline& operator=(const ReceiveDeadline&) = delete;

  void set(TimePoint at);
  TimePoint at() const;
  bool passed() const;

  // For the receive it bounds: arms the timer when none waits for the
  // deadline yet, and gives the slot whose signal ends the receive once the
  // deadline passes (or when cancel_receive is called).
  boost::asio::cancellation_slot start_receive(const boost::asio::any_io_executor& ex);
  // The receiving task was cancelled: ends the receive (no time out).
  void cancel_receive(boost::asio::cancellation_type_t type);
  // The receive is over; true when the deadline ended it.
  bool finish_receive();

  struct State;

 private:
  std::shared_ptr<State> st_;
};

}  // namespace corvane::runtime
