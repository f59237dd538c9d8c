#include "db/open.hpp"

#include "base/private_files.hpp"
#include "db/call_counts.hpp"
#include "db/call_odd_ids.hpp"
#include "db/call_search_index.hpp"
#include "db/call_search_trigrams.hpp"
#include "db/functions.hpp"
#include "db/migrations.hpp"
#include "db/wal_checkpoint.hpp"

namespace corvane::db {

Result<Connection> db_open_file(const std::string& path) {
  // Made 0600 before SQLite opens it: its journals take the file's rights.
  // A path that cannot be made so is left to SQLite, whose error tells why.
  (void)private_file_prepare(path);
  CV_TRY(conn, Connection::open(path));
  return db_open(std::move(conn));
}

Result<Connection> db_open(Connection conn) {
  // Before the first statement: the file may be busy for a moment with
  // another connection's checkpoint or commit, which waits rather than fails.
  if (int rc = sqlite3_busy_timeout(conn.raw(), 5000); rc != SQLITE_OK) return conn.last_error(rc);
  CV_CHECK(conn.execute_batch("PRAGMA journal_mode = WAL"));
  CV_CHECK(conn.execute_batch("PRAGMA synchronous = NORMAL"));
  CV_CHECK(conn.execute_batch("PRAGMA foreign_keys = ON"));
  CV_CHECK(conn.execute_batch("PRAGMA secure_delete = ON"));
  wal_checkpoint_install(conn);
  CV_TRY(objects, conn.query_int("SELECT count(*) FROM sqlite_master"));
  // A new file gets incremental vacuum; older files keep their mode until
  // maintenance converts them. Once the WAL switch has written the header,
  // SQLite applies a new mode only through VACUUM (instant on an empty file).
  if (objects == 0) CV_CHECK(conn.execute_batch("PRAGMA auto_vacuum = INCREMENTAL; VACUUM"));
  CV_CHECK(db_register_functions(conn));
  CV_CHECK(migrate_to(conn, kSchemaVersion));
  CV_CHECK(call_search_index_check(conn));
  CV_CHECK(call_search_trigrams_check(conn));
  CV_CHECK(call_counts_check(conn));
  CV_CHECK(call_odd_ids_check(conn));
  if (objects > 0) {
    CV_TRY(has_language, conn.query_int("SELECT count(*) FROM settings WHERE key = ?1", "language"));
    if (has_language == 0) CV_CHECK(db_insert_default_language(conn));
  }
  return conn;
}

Result<Connection> db_open_memory(int target) {
  CV_TRY(conn, Connection::open(":memory:"));
  CV_CHECK(db_register_functions(conn));
  CV_CHECK(migrate_to(conn, target));
  return conn;
}

Result<std::int32_t> schema_version(DbLock& lock) {
  return with_db(lock, [](Connection& conn) -> Result<std::int32_t> {
    CV_TRY(v, conn.query_int("PRAGMA user_version"));
    return static_cast<std::int32_t>(v);
  });
}

Result<std::int64_t> db_foreign_key_check(Connection& conn) {
  return conn.query_int("SELECT count(*) FROM pragma_foreign_key_check");
}

Status db_batch_in_write_transaction(Connection& conn, const std::string& sql) {
  CV_CHECK(conn.execute_batch("BEGIN IMMEDIATE"));
  Status st = conn.execute_batch(sql);
  if (st) st = conn.execute_batch("COMMIT");
  if (!st && conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
  return st;
}

Status db_insert_default_language(Connection& conn) {
  CV_TRY(changed, conn.execute("INSERT INTO settings (key, value) VALUES ('language', '\"ro\"')"));
  (void)changed;
  return {};
}

}  // namespace corvane::db
