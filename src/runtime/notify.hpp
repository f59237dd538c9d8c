#pragma once
// A wake-up signal between tasks. notify_one wakes one waiting task, or,
// when none waits, keeps one signal for the next wait (several signals
// while nobody waits still keep just one). notify_all wakes every task
// waiting now and keeps nothing.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

namespace corvane::runtime {

class Notify {
 public:
  Notify() : state_(std::make_shared<State>()) {}
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_one();
  void notify_all();
  // Takes the kept signal, if any, without waiting.
  bool try_take();

  // Runs `fn` at the next notify_one or notify_all (at once when a signal is
  // kept, which it then takes). Returns an id for `remove` (0 when `fn` ran).
  std::uint64_t on_notify(std::function<void()> fn);
  void remove(std::uint64_t id);
  // Waits parked now.
  std::size_t waiting() const;

  // Returns at the next signal (or a kept one); throws operation_aborted
  // when the waiting task is aborted first.
  boost::asio::awaitable<void> notified();

 private:
  struct State {
    std::mutex mu;
    bool kept = false;
    std::uint64_t next_id = 1;
    std::deque<std::pair<std::uint64_t, std::function<void()>>> waiters;
  };
  std::shared_ptr<State> state_;
};

}  // namespace corvane::runtime
