#pragma once
// The matcher of the call-list text search, registered on every connection
// as the SQL function ro_fold_like(text, pattern): the same answer as
// "ro_fold(text) LIKE pattern ESCAPE '\'", without making the folded text a
// value of its own for every row. Patterns of the form "%literal%" (the only
// form the search builds) run as a plain substring search; any other pattern
// goes through SQLite's own LIKE. call_search_like(folded, pattern) is the
// same match over a text already folded (the search index keeps them so);
// call_search_fold(text) is the folded form the index keeps, NULL for a text
// that can hold no match; call_search_names(extracted) the callers' names
// of a call's extracted fields as the index keeps them (a JSON array of
// folded texts, or NULL). call_search_paused() and call_search_pause(flag)
// are a per-connection flag that the index's deletion triggers test.
#include "db/sqlite.hpp"

namespace corvane::db {

Status register_call_search_functions(Connection& conn);

}  // namespace corvane::db
