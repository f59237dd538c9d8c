#pragma once
// Opening the application database (and the in-memory staging database of a
// bundle import), and three small queries on an open connection.
#include <cstdint>
#include <string>

#include "db/lock.hpp"
#include "db/sqlite.hpp"

namespace corvane::db {

// Opens (creating if missing) the database file and prepares it: pragmas,
// SQL functions, migrations to the current version, the default language
// row for files older than that setting.
Result<Connection> db_open_file(const std::string& path);
// The common preparation of a freshly opened file connection; the
// connection is closed when it fails.
Result<Connection> db_open(Connection conn);
// An in-memory database with the SQL functions, migrated to `target`.
Result<Connection> db_open_memory(int target);

// The schema version (SQLite's user_version), read under the lock.
Result<std::int32_t> schema_version(DbLock& lock);
// Rows reported by the foreign-key check of the whole database.
Result<std::int64_t> db_foreign_key_check(Connection& conn);
// Runs the statements in a write transaction of their own, rolled back on a
// failure (the repairs of derived tables at open).
Status db_batch_in_write_transaction(Connection& conn, const std::string& sql);
// Inserts the `language` setting with the value "ro".
Status db_insert_default_language(Connection& conn);

}  // namespace corvane::db
