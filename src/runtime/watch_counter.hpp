#pragma once
// A generation counter that tasks watch for change. A watcher remembers the
// value it last saw (`value()`); a change after that is never missed, even
// when it happens between two of the watcher's waits, because the wait
// compares against the remembered value instead of waiting for a signal.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace corvane::runtime {

class WatchCounter {
 public:
  WatchCounter() : state_(std::make_shared<State>()) {}
  WatchCounter(const WatchCounter&) = delete;
  WatchCounter& operator=(const WatchCounter&) = delete;

  std::uint64_t value() const;
  // Adds one and runs every registered callback (outside the lock).
  void increment();

  // Runs `fn` once the value differs from `seen`: at once, on this thread,
  // when it already does (the id is then 0). Else an id for `remove`.
  std::uint64_t on_change(std::uint64_t seen, std::function<void()> fn);
  void remove(std::uint64_t id);
  // Callbacks registered and not yet run.
  std::size_t watching() const;

 private:
  struct State {
    mutable std::mutex mu;
    std::uint64_t value = 0;
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, std::function<void()>> watchers;
  };
  std::shared_ptr<State> state_;
};

}  // namespace corvane::runtime
