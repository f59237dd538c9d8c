#pragma once
// A database table as bundle rows: one sorted JSON object per row, in rowid
// order (knowledge folders parents first).
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "base/result.hpp"
#include "transfer/bundle/manifest.hpp"

namespace corvane::transfer {

// The table's column names in column order (PRAGMA table_info).
Result<std::vector<std::string>> table_column_names(db::Connection& conn, std::string_view table);
// Every row of the table; a table that does not exist gives no rows.
Result<std::vector<BundleRow>> table_dump_rows(db::Connection& conn, std::string_view table);
// Rows reordered so that a folder follows its parent; rows in a cycle last.
std::vector<BundleRow> folders_parents_first(std::vector<BundleRow> rows);

}  // namespace corvane::transfer
