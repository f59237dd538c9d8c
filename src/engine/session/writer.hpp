#pragma once
// One ordered writer per call: the call's database writes (turns, clock, the
// final row) run one after another on the blocking pool, in the order they
// were posted, so the session task never waits on SQLite and the stored
// turn indexes follow the conversation.
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "runtime/channel.hpp"
#include "runtime/task.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::engine {

class CallWriter {
 public:
  // Starts the writer's task on `rt`; it ends once the writer is dropped and
  // every job posted before has run.
  static std::shared_ptr<CallWriter> start(runtime::Runtime& rt);
  ~CallWriter();
  CallWriter(const CallWriter&) = delete;
  CallWriter& operator=(const CallWriter&) = delete;

  // Queues a job (blocking work allowed). False once the writer's task is gone.
  bool post(std::function<void()> job);
  // Returns once every job posted before this call has run.
  boost::asio::awaitable<void> drain();

 private:
  explicit CallWriter(runtime::Sender<std::function<void()>> tx) : tx_(std::move(tx)) {}
  runtime::Sender<std::function<void()>> tx_;
};

}  // namespace corvane::engine
