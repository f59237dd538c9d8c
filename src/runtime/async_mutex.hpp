#pragma once
// A mutex for tasks: lock() suspends the task instead of blocking its
// thread. Waiters are served first come, first served; a waiter that is
// cancelled leaves the queue without taking the lock.
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace corvane::runtime {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        m_ = o.m_;
        o.m_ = nullptr;
      }
      return *this;
    }
    ~Guard() { unlock(); }
    bool owns_lock() const { return m_ != nullptr; }
    void unlock() {
      if (m_) m_->unlock();
      m_ = nullptr;
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    AsyncMutex* m_ = nullptr;
  };

  AsyncMutex();
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Throws operation_aborted when the task is cancelled while waiting.
  boost::asio::awaitable<Guard> lock();
  // An owning guard if the mutex was free, else an empty one.
  Guard try_lock();

 private:
  void unlock();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::runtime
