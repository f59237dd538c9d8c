#pragma once
// The database lock: the one connection of the process behind one mutex.
// Every access takes the lock, runs one work on the connection and releases
// it. A holder that ends abnormally (an exception unwinding out of its work)
// marks the lock failed for the rest of the process; from then on every
// access fails at once with the `internal` "locked" error.
//
// The lock is not re-entrant: a work never calls db_lock or with_db again.
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>

#include "db/sqlite.hpp"

namespace corvane::db {

namespace texts {
extern const i18n::Text kDbLocked;
}  // namespace texts

class DbLock;

// What db_lock hands out: access to the connection until it is released.
class DbGuard {
 public:
  DbGuard(DbGuard&& o) noexcept
      : lock_(std::exchange(o.lock_, nullptr)), unwinding_at_entry_(o.unwinding_at_entry_) {}
  DbGuard& operator=(DbGuard&&) = delete;
  DbGuard(const DbGuard&) = delete;
  ~DbGuard();

  Connection& conn();

 private:
  friend class DbLock;
  explicit DbGuard(DbLock* lock) : lock_(lock), unwinding_at_entry_(std::uncaught_exceptions()) {}
  DbLock* lock_;
  int unwinding_at_entry_;
};

class DbLock {
 public:
  explicit DbLock(Connection conn) : conn_(std::move(conn)) {}
  DbLock(const DbLock&) = delete;
  DbLock& operator=(const DbLock&) = delete;

  // db_lock: waits for the lock; fails only when the failed mark is set.
  Result<DbGuard> lock();
  bool failed() const { return failed_.load(std::memory_order_acquire); }

  // A long series of holds (a large deletion, the vacuum rounds) calls this
  // between two holds: it returns once nobody waits for the lock, or after
  // `at_most`. The mutex is not fair, and a thread that takes it back at once
  // would keep a live call's writes waiting through many holds in a row.
  void let_waiters_in(std::chrono::milliseconds at_most);
  bool has_waiters() const { return waiting_.load(std::memory_order_acquire) > 0; }

 private:
  friend class DbGuard;
  std::mutex mutex_;
  std::atomic<int> waiting_{0};
  std::atomic<bool> failed_{false};
  Connection conn_;
};

inline Result<DbGuard> db_lock(DbLock& lock) { return lock.lock(); }

// Runs `work(Connection&)` under one hold of the lock and returns what it
// returns (a Result or Status), or the error of db_lock.
template <typename F>
auto with_db(DbLock& lock, F&& work) -> std::invoke_result_t<F, Connection&> {
  auto guard = lock.lock();
  if (!guard) return std::move(guard).error();
  return std::forward<F>(work)(guard->conn());
}

}  // namespace corvane::db
