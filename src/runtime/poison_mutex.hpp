#pragma once
// A mutex that stays broken once a holder left it by an exception: the state
// it guards may be half-changed, so every later holder is refused.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

namespace corvane {

class PoisonMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonMutex& m) : m_(&m), lock_(m.mu_), exceptions_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (m_ && std::uncaught_exceptions() > exceptions_) m_->broken_.store(true);
    }
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;

   private:
    PoisonMutex* m_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // The held lock, or nothing when the mutex is broken.
  std::optional<Guard> lock() {
    Guard g(*this);
    if (broken_.load()) return std::nullopt;
    return std::optional<Guard>(std::move(g));
  }
  bool broken() const { return broken_.load(); }

 private:
  std::mutex mu_;
  std::atomic<bool> broken_{false};
};

}  // namespace corvane
