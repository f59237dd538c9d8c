#pragma once
// Answers read from the database and kept with their connection, and the
// stamp that tells, without a read, that nothing in the database changed: a
// read that is asked for again and again (the knowledge tree after every
// reload of its page) pays once.
//
// "Nothing changed" is SQLite's own account, never our guess: the rows this
// connection changed (every INSERT, UPDATE and DELETE, trigger programs
// included, rolled back or not), the commits of every other connection to
// the file, and the schemas of main and temp (a table rebuilt, dropped or
// shadowed changes no row count). Inside a transaction nothing is kept or
// given: a rollback takes changes back without moving any counter.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"

namespace corvane::db {

struct ChangeStamp {
  std::int64_t own_changes = 0;          // sqlite3_total_changes64
  std::int64_t data_version = 0;         // other connections' commits
  std::int64_t schema_version = 0;       // main
  std::int64_t temp_schema_version = 0;  // temp, whose tables hide main's
  bool operator==(const ChangeStamp&) const = default;
};

// Where the database stands for this connection; none inside a transaction.
Result<std::optional<ChangeStamp>> change_stamp(Connection& conn);

// What a reader keeps beside an answer to bring it up to date later instead
// of reading it whole.
struct MemoParts {
  virtual ~MemoParts() = default;
};
struct KeptAnswer {
  std::optional<ChangeStamp> stamp;  // the answer is given again on this stamp alone
  std::string answer;
  std::unique_ptr<MemoParts> parts;
};
// The answer kept under `name` for this connection, for a reader that
// checks and replaces it itself (empty when none); it goes with the
// connection when it closes.
Result<KeptAnswer*> memo_kept(Connection& conn, std::string_view name);

}  // namespace corvane::db
