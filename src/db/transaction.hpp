#pragma once
// Store transactions: an operation that changes several rows runs its body
// inside one transaction under one hold of the database lock, so the change
// is all or nothing. BEGIN DEFERRED; the body; COMMIT, or ROLLBACK on any
// failure (a failed COMMIT included).
#include <string>
#include <vector>

#include "db/lock.hpp"
#include "models/numbers/carrier_numbers.hpp"
#include "models/numbers/number_record.hpp"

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

// A Twilio number taken into the application: the row (numbers_import_twilio)
// and, unless `previous` already points at an application ("/twilio/voice"),
// `previous` kept under `twilio.prev_voice.{sid}`, both or neither: a number
// stored without its earlier configuration could not be given back.
Result<numbers::NumberRecord> db_twilio_number_import(DbLock& lock, std::string_view sid, std::string_view e164,
                                                      std::string_view label,
                                                      const numbers::twilio::VoiceConfig& previous);

}  // namespace corvane::db
