#pragma once
// Giving back the space of deleted rows: incremental vacuum in short rounds
// (the lock is released between rounds, and whoever waits for it has it
// before the next round), or a one-time conversion of an old
// file to incremental mode, then a checkpoint that empties the WAL file.
#include "db/lock.hpp"

namespace corvane::db {

// What one maintenance run did.
struct MaintenanceReport {
  bool converted = false;  // the file was switched to incremental mode and vacuumed
  int rounds = 0;          // incremental-vacuum rounds run
};

// Pages freed by one round at most.
inline constexpr int kVacuumPagesPerRound = 512;
// How long a series of holds (the rounds, a deletion's chunks) waits between
// two holds for those waiting for the lock to have it.
inline constexpr std::chrono::milliseconds kWaitersTurn{50};

Status db_maintenance(DbLock& lock);
// The same, reporting what it did.
Result<MaintenanceReport> db_maintenance_run(DbLock& lock);

}  // namespace corvane::db
