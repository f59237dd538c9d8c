#pragma once
// The schema's history: an ordered list of migrations (the position in the
// list, from 1, is the schema version it produces, kept in SQLite's
// user_version) and the runner that brings a connection up to a version.
#include <span>
#include <string>
#include <vector>

#include "db/sqlite.hpp"

namespace corvane::db {

struct Migration {
  std::string name;  // such as "0001_init"
  std::string sql;   // one or more statements separated by semicolons
};

// The migrations, from 0001_init on.
const std::vector<Migration>& migrations();
// The highest schema version this build knows (the length of the list).
inline constexpr int kSchemaVersion = 32;

// Applies the missing migrations up to min(target, kSchemaVersion), each in its own
// transaction with its version change; logs each one; then checks the
// foreign keys. A file newer than this build is left unchanged.
Status migrate_to(Connection& conn, int target);
// The same runner over any list (tests use lists with a faulty entry).
Status migrate_with(Connection& conn, std::span<const Migration> list, int target);

namespace texts {
extern const i18n::Text kMigrationFailed;
extern const i18n::Text kMigrationLeftViolations;
}  // namespace texts

}  // namespace corvane::db
