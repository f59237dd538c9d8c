/*
 * Passes a single signal to the longest-waiting callback, or remembers it when none waits.
 * Coroutines use the same queue through a callback that fills a one-slot channel. Callbacks run
 * after the mutex is released, so they may call back in here.
 */
#include "runtime/notify.hpp"

#include "runtime/channel.hpp"

namespace corvane::runtime {

void Notify::notify_one() {
  std::function<void()> fn;
  {
    std::lock_guard lock(state_->mu);
    if (state_->waiters.empty()) {
      // A flag, not a count: three signals with nobody waiting release one later waiter.
      state_->kept = true;
      return;
    }
    fn = std::move(state_->waiters.front().second);
    state_->waiters.pop_front();
  }
  fn();
}

void Notify::notify_all() {
  std::deque<std::pair<std::uint64_t, std::function<void()>>> all;
  {
    std::lock_guard lock(state_->mu);
    // Nothing is kept here, so a later waiter does not see this signal.
    all.swap(state_->waiters);
  }
  for (auto& [id, fn] : all) fn();
}

bool Notify::try_take() {
  std::lock_guard lock(state_->mu);
  return std::exchange(state_->kept, false);
}

std::uint64_t Notify::on_notify(std::function<void()> fn) {
  {
    std::lock_guard lock(state_->mu);
    if (!std::exchange(state_->kept, false)) {
      std::uint64_t id = state_->next_id++;
      state_->waiters.emplace_back(id, std::move(fn));
      return id;
    }
  }
  fn();
  // 0 tells the caller that fn has already run and nothing is registered.
  return 0;
}

void Notify::remove(std::uint64_t id) {
  // Declared before the lock, so the callback is destroyed after the unlock.
  std::function<void()> dropped;
  std::lock_guard lock(state_->mu);
  for (auto it = state_->waiters.begin(); it != state_->waiters.end(); ++it) {
    if (it->first == id) {
      dropped = std::move(it->second);
      state_->waiters.erase(it);
      return;
    }
  }
}

std::size_t Notify::waiting() const {
  std::lock_guard lock(state_->mu);
  return state_->waiters.size();
}

boost::asio::awaitable<void> Notify::notified() {
  auto [tx, rx] = bounded_channel<bool>(1);
  auto sender = std::make_shared<Sender<bool>>(std::move(tx));
  // Also unregisters when the coroutine is destroyed while still suspended.
  struct Unregister {
    Notify& notify;
    std::uint64_t id;
    ~Unregister() {
      if (id) notify.remove(id);
    }
  } guard{*this, on_notify([sender] { sender->try_send(true); })};
  co_await rx.recv();
}

}  // namespace corvane::runtime
