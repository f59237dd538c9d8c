#pragma once
// The voice detector's model step for one caller audio item, running on the
// real-time pool while the session goes on serving its playout ticks (a
// tick reads only the detector's outcome fields, which the step leaves
// alone). The item waits here until its step is done and is handled then;
// the session takes nothing else from its mailbox meanwhile, so items keep
// their order and the detector is never touched by two threads at once.
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "engine/session/session.hpp"
#include "runtime/channel.hpp"

namespace corvane::engine {

// Whether the item is caller audio that completes a frame the detector's
// model must judge.
bool session_audio_model_step_due(const CallSession& s, const MailboxItem& item);

class ModelStep {
 public:
  // Starts the step for `item` (one for which session_audio_model_step_due
  // holds).
  ModelStep(CallSession& s, MailboxItem item);
  // Waits, blocking, for a step still running: it points into the session
  // and into the item (a call aborted mid-step, or a runtime shutting down).
  ~ModelStep();
  ModelStep(const ModelStep&) = delete;
  ModelStep& operator=(const ModelStep&) = delete;

  // True once the step is done; false when `deadline` passes first.
  boost::asio::awaitable<bool> wait_until(runtime::TimePoint deadline);
  // Waits for the end of the step, however long.
  boost::asio::awaitable<void> wait();
  bool done() const { return done_; }

  // The item, to be handled once the step is done.
  MailboxItem take_item() { return std::move(item_); }
  // The step's thread CPU time (caller audio, for the measuring harness).
  std::uint64_t cpu_ns() const { return cpu_ns_; }

  struct Finished;

 private:
  CallSession& s_;
  MailboxItem item_;
  std::shared_ptr<Finished> finished_;
  runtime::Receiver<std::uint64_t> result_;
  bool done_ = false;
  std::uint64_t cpu_ns_ = 0;
};

}  // namespace corvane::engine
