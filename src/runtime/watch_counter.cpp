/*
 * Keeps a count and runs one-shot callbacks when it moves past the value a watcher has seen.
 * on_change() compares and registers under the lock that increment() takes, so no change slips in
 * between.
 */
#include "runtime/watch_counter.hpp"

#include <utility>
#include <vector>

namespace corvane::runtime {

std::uint64_t WatchCounter::value() const {
  std::lock_guard lock(state_->mu);
  return state_->value;
}

void WatchCounter::increment() {
  std::map<std::uint64_t, std::function<void()>> due;
  {
    std::lock_guard lock(state_->mu);
    ++state_->value;
    // Emptying the map makes callbacks one-shot: one that registers again from inside fn() waits
    // for the next increment.
    due.swap(state_->watchers);
  }
  for (auto& [id, fn] : due) fn();
}

std::uint64_t WatchCounter::on_change(std::uint64_t seen, std::function<void()> fn) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->value == seen) {
      const std::uint64_t id = state_->next_id++;
      state_->watchers.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void WatchCounter::remove(std::uint64_t id) {
  std::function<void()> dropped;  // destroyed outside the lock
  std::lock_guard lock(state_->mu);
  auto it = state_->watchers.find(id);
  // Ids start at 1, so the 0 from on_change() matches nothing, nor does an id whose callback was
  // already taken.
  if (it == state_->watchers.end()) return;
  dropped = std::move(it->second);
  state_->watchers.erase(it);
}

std::size_t WatchCounter::watching() const {
  std::lock_guard lock(state_->mu);
  return state_->watchers.size();
}

}  // namespace corvane::runtime
