#pragma once
// Checkpoints of the write-ahead log off the writer's path. SQLite's own
// automatic checkpoint runs inside the commit that crosses its threshold,
// with two fsyncs: a document save of a megabyte waited on it every other
// time. The connection's commit hook hands the checkpoint to one background
// thread of the process instead, which runs it on a connection of its own
// (passive: it never blocks a reader or the writer). Should that thread fall
// behind, the commit that finds the log past a hard bound checkpoints inline
// as before, so the log stays bounded.
#include <cstdint>

#include "db/sqlite.hpp"

namespace corvane::db {

// Log pages (of the database's page size) at which a commit asks for a
// background checkpoint: SQLite's default threshold.
inline constexpr int kWalBackgroundPages = 1000;
// Log pages at which a commit checkpoints inline.
inline constexpr int kWalInlinePages = 16000;

// Installs the commit hook on `conn`, a read-write connection in WAL mode
// (it takes the place of SQLite's automatic checkpoint).
void wal_checkpoint_install(Connection& conn);

// Background checkpoints run so far in this process (for tests).
std::uint64_t wal_background_checkpoints();

}  // namespace corvane::db
