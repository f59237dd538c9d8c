#include "db/call_read_lock.hpp"

#include "db/functions.hpp"

namespace corvane::db {

Result<std::unique_ptr<DbLock>> call_read_lock_open(const std::string& path) {
  CV_TRY(conn, Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
  if (int rc = sqlite3_busy_timeout(conn.raw(), 5000); rc != SQLITE_OK) return conn.last_error(rc);
  // Searches read every turn: map the file instead of copying each page in.
  CV_CHECK(conn.execute_batch("PRAGMA query_only = ON; PRAGMA mmap_size = 1073741824"));
  // A search's matching calls (up to every call's id) are gathered in
  // passing: in memory they cost a few megabytes, in a temporary file a
  // write per page.
  CV_CHECK(conn.execute_batch("PRAGMA temp_store = MEMORY"));
  CV_CHECK(db_register_functions(conn));
  return std::make_unique<DbLock>(std::move(conn));
}

}  // namespace corvane::db
