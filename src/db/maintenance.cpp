#include "db/maintenance.hpp"

#include <fmt/format.h>

#include <thread>

namespace corvane::db {

namespace {
constexpr int kCheckpointTries = 20;
constexpr std::chrono::milliseconds kCheckpointRetry{100};
}  // namespace

Result<MaintenanceReport> db_maintenance_run(DbLock& lock) {
  MaintenanceReport report;
  CV_TRY(mode, with_db(lock, [](Connection& c) { return c.query_int("PRAGMA auto_vacuum"); }));

  if (mode != 2) {
    // A file created before incremental mode: convert it once, but never
    // while a call is being written.
    CV_TRY(converted, with_db(lock, [](Connection& c) -> Result<bool> {
      CV_TRY(live, c.query_int("SELECT count(*) FROM calls WHERE status = 'live'"));
      if (live != 0) return false;
      CV_CHECK(c.execute_batch("PRAGMA auto_vacuum = INCREMENTAL"));
      CV_CHECK(c.execute_batch("VACUUM"));
      return true;
    }));
    report.converted = converted;
  } else {
    std::int64_t previous = -1;
    for (;;) {
      CV_TRY(free_pages, with_db(lock, [](Connection& c) -> Result<std::int64_t> {
        CV_CHECK(c.execute_batch(fmt::format("PRAGMA incremental_vacuum({});", kVacuumPagesPerRound)));
        return c.query_int("PRAGMA freelist_count");
      }));
      ++report.rounds;
      if (free_pages == 0) break;
      // A round that frees nothing (another connection pins the pages) would
      // repeat forever; the next maintenance run tries again.
      if (previous >= 0 && free_pages >= previous) break;
      previous = free_pages;
      lock.let_waiters_in(kWaitersTurn);
    }
  }

  // The checkpoint gives way at once to one already running (the
  // background checkpoint of a large commit): it is tried again a little
  // later, outside the lock.
  for (int attempt = 1;; ++attempt) {
    lock.let_waiters_in(kWaitersTurn);
    CV_TRY(busy, with_db(lock, [](Connection& c) { return c.query_int("PRAGMA wal_checkpoint(TRUNCATE)"); }));
    if (busy == 0 || attempt == kCheckpointTries) break;
    std::this_thread::sleep_for(kCheckpointRetry);
  }
  return report;
}

Status db_maintenance(DbLock& lock) {
  CV_TRY(report, db_maintenance_run(lock));
  (void)report;
  return {};
}

}  // namespace corvane::db
