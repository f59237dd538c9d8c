/*
 * Stores each distinct tools text once under a row id, and builds the subquery that turns a run's
 * id back into text.
 */
#include "db/after_call_tool_lists.hpp"

#include <fmt/format.h>

namespace corvane::db {

Result<std::int64_t> after_call_tool_list_id(Connection& conn, std::string_view tools) {
  CV_TRY(added, conn.execute("INSERT INTO after_call_tool_lists (tools) VALUES (?1) ON CONFLICT (tools) DO NOTHING",
                             tools));
  // After a conflict last_insert_rowid would still name some earlier insert, so the existing row
  // is looked up instead.
  if (added == 1) return static_cast<std::int64_t>(sqlite3_last_insert_rowid(conn.raw()));
  return conn.query_int("SELECT id FROM after_call_tool_lists WHERE tools = ?1", tools);
}

std::string after_call_run_tools_column(std::string_view alias) {
  return fmt::format("(SELECT l.tools FROM after_call_tool_lists l WHERE l.id = {}.tool_list_id)", alias);
}

}  // namespace corvane::db
