#pragma once
// The trigrams of the search index's distinct texts, in an FTS5 table over
// `call_search_texts` (its content stays there; the table keeps only which
// texts hold each sequence of three characters). A search reads the texts
// that hold every trigram of what is searched and matches only those,
// instead of every distinct text. Triggers on `call_search_texts` keep it
// exact through every insert and deletion. The data folder's export and
// import copy it with the file and need nothing of their own.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"

namespace corvane::db {

// The schema version whose migration creates the table.
inline constexpr int kCallSearchTrigramsVersion = 35;

// The table, its triggers and its first filling (the migration's text).
std::string call_search_trigrams_schema();
// The names of its triggers (a bulk load of the index takes them off).
const std::vector<std::string_view>& call_search_trigrams_triggers();
// Fills the table again from the texts (nothing when the file has none).
Status call_search_trigrams_rebuild(Connection& conn);

// The FTS5 expression that every text holding `text` (folded as the search
// folds it) matches: some of its trigrams, all required. None when it can't
// narrow the texts: fewer than three characters, or not valid UTF-8.
std::optional<std::string> call_search_trigrams_match(std::string_view text);

// At open, on a file of a version that has the table: a table or trigger
// that was dropped is created again, an emptied table is filled again.
Status call_search_trigrams_check(Connection& conn);

}  // namespace corvane::db
