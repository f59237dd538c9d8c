/*
 * Tracks running tasks in a map of owning pointers keyed by address, so that shutdown can cancel
 * them and wait for the map to drain. close() sets the flag and copies the tasks under one lock,
 * so a concurrent add() either lands in that copy or returns true and leaves the cancel to its
 * caller. The remove() that empties the map wakes wait_empty().
 */
#include "runtime/task_registry.hpp"

#include <vector>

#include <boost/asio/post.hpp>

namespace corvane::runtime::detail {

void TaskCore::cancel() {
  {
    std::lock_guard lock(mu);
    if (done) return;
    cancel_requested = true;
  }
  // Emission runs on the task's executor because a cancellation signal is not thread-safe; the
  // captured pointer keeps the task alive until then.
  asio::post(ex, [self = shared_from_this()] { self->signal.emit(asio::cancellation_type::terminal); });
}

bool TaskRegistry::add(const std::shared_ptr<TaskCore>& task) {
  std::lock_guard lock(mu_);
  live_.emplace(task.get(), task);
  return closed_;
}

void TaskRegistry::remove(const TaskCore* task) {
  std::shared_ptr<TaskCore> gone;  // released outside the lock
  {
    std::lock_guard lock(mu_);
    auto it = live_.find(task);
    if (it == live_.end()) return;
    gone = std::move(it->second);
    live_.erase(it);
    if (!live_.empty()) return;
  }
  empty_.notify_all();
}

void TaskRegistry::close() {
  std::vector<std::shared_ptr<TaskCore>> tasks;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    tasks.reserve(live_.size());
    for (auto& [key, task] : live_) tasks.push_back(task);
  }
  // Runs after mu_ is released, because cancel() takes each task's own mutex and posts to its
  // executor.
  for (auto& t : tasks) t->cancel();
}

bool TaskRegistry::wait_empty(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return empty_.wait_for(lock, limit, [&] { return live_.empty(); });
}

std::size_t TaskRegistry::live() const {
  std::lock_guard lock(mu_);
  return live_.size();
}

namespace {

// Keeps the registry with its execution context.
class TaskRegistryService : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit TaskRegistryService(asio::execution_context& ctx)
      : asio::execution_context::service(ctx), registry(std::make_shared<TaskRegistry>()) {}

  std::shared_ptr<TaskRegistry> registry;

 private:
  void shutdown() override {}
};

}  // namespace

std::shared_ptr<TaskRegistry> task_registry(asio::execution_context& ctx) {
  return asio::use_service<TaskRegistryService>(ctx).registry;
}

}  // namespace corvane::runtime::detail
