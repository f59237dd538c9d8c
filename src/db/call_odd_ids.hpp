#pragma once
// The calls whose ids hold a character other than an ASCII letter or digit,
// by key, kept by triggers on `calls` through every insert, edit of the id
// and deletion. The ids the store makes are letters and digits alone, so a
// search whose text holds any other character (a space, a dash) can match
// only these calls' ids and reads them instead of every call's id. Key 0,
// never a call's, marks the table as filled. The data folder's export and
// import copy it with the file and need nothing of their own.
#include <string>
#include <string_view>

#include "db/sqlite.hpp"

namespace corvane::db {

// The schema version whose migration creates the table.
inline constexpr int kCallOddIdsVersion = 34;

// The table, its triggers and its first filling (the migration's text).
std::string call_odd_ids_schema();

// Whether the trimmed search text, folded as the search folds it, holds a
// character no id of letters and digits can match.
bool call_search_beyond_plain_ids(std::string_view trimmed_query);

// At open, on a file of a version that has the table: a table or trigger
// that was dropped is created again, an emptied table is filled again.
Status call_odd_ids_check(Connection& conn);

}  // namespace corvane::db
