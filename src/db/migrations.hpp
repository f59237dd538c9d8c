#pragma once
// The schema's history: an ordered list of migrations (the position in the
// list, from 1, is the schema version it produces, kept in SQLite's
// user_version) and the runner that brings a connection up to a version.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/sqlite.hpp"

namespace corvane::db {

struct Migration {
  std::string name;  // such as "0001_init"
  std::string sql;   // one or more statements separated by semicolons
  // The tables whose references the migration can leave broken, checked
  // after the run; none given: any table (the whole file is checked). A
  // large file's whole check reads every row that holds a reference.
  std::optional<std::vector<std::string>> checked_tables = std::nullopt;
};

// The migrations, from 0001_init on.
const std::vector<Migration>& migrations();
// The highest schema version this build knows (the length of the list).
inline constexpr int kSchemaVersion = 38;

// Applies the missing migrations up to min(target, kSchemaVersion), each in its own
// transaction with its version change; logs each one; then checks the
// foreign keys of the tables the applied migrations may have broken. A file
// newer than this build is left unchanged.
Status migrate_to(Connection& conn, int target);
// The same runner over any list (tests use lists with a faulty entry).
Status migrate_with(Connection& conn, std::span<const Migration> list, int target);

namespace texts {
extern const i18n::Text kMigrationFailed;
extern const i18n::Text kMigrationLeftViolations;
}  // namespace texts

}  // namespace corvane::db
