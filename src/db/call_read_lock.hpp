#pragma once
// A second, read-only connection to the application database for the long
// interface queries (call list searches, caller groups, exports). The file is
// in WAL mode, so these reads run beside the writes of live calls instead of
// holding the one write connection's lock for their whole length.
#include <memory>
#include <string>

#include "db/lock.hpp"

namespace corvane::db {

// Opens `path` read-only with the application's SQL functions; the result is
// used with with_db like the main lock.
Result<std::unique_ptr<DbLock>> call_read_lock_open(const std::string& path);

}  // namespace corvane::db
