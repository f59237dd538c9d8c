#pragma once
// A lock that remembers a holder which left abnormally: when an exception
// unwinds through a guard, the lock is marked poisoned for good. The live-call
// registry then answers with its safe fallbacks instead of trusting data that
// may have been half-changed.
#include <exception>
#include <mutex>

namespace corvane::engine {

template <typename T>
class PoisonableLock {
 public:
  class Guard {
   public:
    explicit Guard(PoisonableLock& owner)
        : owner_(owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    bool poisoned() const { return owner_.poisoned_; }
    T& operator*() { return owner_.value_; }
    T* operator->() { return &owner_.value_; }

   private:
    PoisonableLock& owner_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_;
  };

  PoisonableLock() = default;
  explicit PoisonableLock(T value) : value_(std::move(value)) {}

  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // written and read only while mutex_ is held
  T value_{};
};

}  // namespace corvane::engine
