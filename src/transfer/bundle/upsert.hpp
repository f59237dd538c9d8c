#pragma once
// One bundle row written into the live table of the same name: inserted, or
// updated in place when a row with the same conflict key exists. Only the
// live schema's columns travel; table names come from the fixed lists.
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "i18n/text.hpp"
#include "lib/result.hpp"
#include "transfer/bundle/manifest.hpp"

namespace corvane::transfer {

// The columns that make two rows of the table the same row.
std::vector<std::string_view> bundle_conflict_key(std::string_view table);

// `columns` are the live table's (table_column_names); members of the row
// that are no column are ignored, columns the row lacks are left alone. A
// row naming no live column writes nothing.
Status bundle_row_upsert(db::Connection& conn, std::string_view table, const std::vector<std::string>& columns,
                         const BundleRow& row);

namespace texts {
extern const i18n::Text kImportIntoFailed;
}  // namespace texts

}  // namespace corvane::transfer
