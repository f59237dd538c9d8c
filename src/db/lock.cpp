#include "db/lock.hpp"

#include <thread>

namespace corvane::db {
namespace texts {
CORVANE_TEXT(kDbLocked, "db.locked",
             "Conexiunea la baza de date este blocată.", "The database connection is locked.",
             "La connessione al database è bloccata.", "La conexión con la base de datos está bloqueada.");
}  // namespace texts

Result<DbGuard> DbLock::lock() {
  waiting_.fetch_add(1, std::memory_order_acq_rel);
  mutex_.lock();
  waiting_.fetch_sub(1, std::memory_order_acq_rel);
  if (failed()) {
    mutex_.unlock();
    return app_error_with_message(codes::internal, i18n::tr(texts::kDbLocked));
  }
  return DbGuard(this);
}

DbGuard::~DbGuard() {
  if (!lock_) return;
  // Released while an exception that began under the lock unwinds: the
  // connection may be half-way through anything, so nobody gets it again.
  if (std::uncaught_exceptions() > unwinding_at_entry_) lock_->failed_.store(true, std::memory_order_release);
  lock_->mutex_.unlock();
}

void DbLock::let_waiters_in(std::chrono::milliseconds at_most) {
  const auto until = std::chrono::steady_clock::now() + at_most;
  while (has_waiters() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

Connection& DbGuard::conn() { return lock_->conn_; }

}  // namespace corvane::db
