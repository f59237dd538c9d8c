#pragma once
// One bundle row written into the live table of the same name: inserted, or
// updated in place when a row with the same conflict key exists. Only the
// live schema's columns travel; table names come from the fixed lists.
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "i18n/text.hpp"
#include "base/result.hpp"
#include "transfer/bundle/manifest.hpp"

namespace corvane::transfer {

// The columns that make two rows of the table the same row.
std::vector<std::string_view> bundle_conflict_key(std::string_view table);

// Writes rows into one table. `columns` are the live table's
// (table_column_names); members of a row that are no column are ignored,
// columns the row lacks are left alone. A row naming no live column writes
// nothing. One statement is prepared for each set of columns the rows carry
// (a dumped table has one) and kept for all the table's rows, which are
// bound from their values in place.
class BundleTableWriter {
 public:
  BundleTableWriter(db::Connection& conn, std::string_view table, std::vector<std::string> columns);
  Status write(const BundleRow& row);

 private:
  struct Prepared {
    std::vector<bool> carried;
    db::Statement st;
  };
  Result<db::Statement*> statement_for(const std::vector<bool>& carried);
  Status bind(sqlite3_stmt* st, int i, const json::Value& v, std::string& blob);

  db::Connection& conn_;
  std::string table_;
  std::vector<std::string> columns_;
  std::vector<std::string> members_;  // the bundle member of each column
  std::vector<std::string_view> key_;
  std::vector<Prepared> prepared_;
  std::vector<bool> carried_;
  std::vector<std::string> blobs_;  // decoded binary values, one per column
};

// One row through a writer of its own (for single rows).
Status bundle_row_upsert(db::Connection& conn, std::string_view table, const std::vector<std::string>& columns,
                         const BundleRow& row);

namespace texts {
extern const i18n::Text kImportIntoFailed;
}  // namespace texts

}  // namespace corvane::transfer
