#include "db/connection_memo.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace corvane::db {

namespace {

using Memos = std::map<std::string, KeptAnswer, std::less<>>;

// The kept answers of each open connection. An entry is made together with a
// function registered on the connection whose destructor removes it, and
// SQLite runs that destructor when the connection closes, before its memory
// can serve another connection: a handle found here is always the same
// connection, never a later one at a reused address. An entry is used only by
// the holder of its connection.
std::mutex registry_mutex;
std::unordered_map<sqlite3*, std::unique_ptr<Memos>>& registry() {
  static auto* map = new std::unordered_map<sqlite3*, std::unique_ptr<Memos>>;
  return *map;
}

void forget_connection(void* handle) {
  std::unique_ptr<Memos> gone;
  std::lock_guard lock(registry_mutex);
  auto it = registry().find(static_cast<sqlite3*>(handle));
  if (it == registry().end()) return;
  gone = std::move(it->second);
  registry().erase(it);
}

void memo_slot_function(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_null(ctx); }

Result<Memos*> memos_of(Connection& conn) {
  sqlite3* handle = conn.raw();
  {
    std::lock_guard lock(registry_mutex);
    auto it = registry().find(handle);
    if (it != registry().end()) return it->second.get();
  }
  // Outside the registry's lock: a failed registration runs the destructor
  // at once.
  const int rc = sqlite3_create_function_v2(handle, "corvane_connection_memos", 0, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                            handle, memo_slot_function, nullptr, nullptr, forget_connection);
  if (rc != SQLITE_OK) return conn.last_error(rc);
  std::lock_guard lock(registry_mutex);
  auto& slot = registry()[handle];
  if (!slot) slot = std::make_unique<Memos>();
  return slot.get();
}

}  // namespace

Result<std::optional<ChangeStamp>> change_stamp(Connection& conn) {
  if (!conn.is_open()) return error_from_text("connection is closed");
  if (conn.in_transaction()) return std::optional<ChangeStamp>{};
  ChangeStamp s;
  CV_TRY(data_version, conn.query_int("PRAGMA data_version"));
  CV_TRY(schema_version, conn.query_int("PRAGMA main.schema_version"));
  CV_TRY(temp_schema_version, conn.query_int("PRAGMA temp.schema_version"));
  s.data_version = data_version;
  s.schema_version = schema_version;
  s.temp_schema_version = temp_schema_version;
  s.own_changes = sqlite3_total_changes64(conn.raw());
  return std::optional<ChangeStamp>{s};
}

Result<KeptAnswer*> memo_kept(Connection& conn, std::string_view name) {
  CV_TRY(memos, memos_of(conn));
  auto it = memos->find(name);
  if (it == memos->end()) it = memos->emplace(std::string(name), KeptAnswer{}).first;
  return &it->second;
}

}  // namespace corvane::db
