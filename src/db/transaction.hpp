#pragma once
// Store transactions: an operation that changes several rows runs its body
// inside one transaction under one hold of the database lock, so the change
// is all or nothing. BEGIN DEFERRED; the body; COMMIT, or ROLLBACK on any
// failure (a failed COMMIT included).
#include <string>
#include <vector>

#include "db/lock.hpp"

namespace corvane::db {

// Runs `body(Connection&)` (returning a Result or Status) in a transaction.
template <typename F>
auto with_transaction(DbLock& lock, F&& body) -> std::invoke_result_t<F, Connection&> {
  using R = std::invoke_result_t<F, Connection&>;
  return with_db(lock, [&](Connection& conn) -> R {
    if (Status st = conn.execute_batch("BEGIN DEFERRED"); !st) return std::move(st).error();
    auto rollback = [&conn] {
      if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
    };
    try {
      R result = std::forward<F>(body)(conn);
      if (!result) {
        rollback();
        return result;
      }
      if (Status st = conn.execute_batch("COMMIT"); !st) {
        rollback();
        return std::move(st).error();
      }
      return result;
    } catch (...) {
      // The lock is marked failed by the unwinding; leave no open transaction.
      rollback();
      throw;
    }
  });
}

// Gives the folders their order among siblings: the folder at position i of
// `ids` gets sort = i. Ids that match no folder change nothing.
Status tx_folder_reorder(DbLock& lock, const std::vector<std::string>& ids);

}  // namespace corvane::db
