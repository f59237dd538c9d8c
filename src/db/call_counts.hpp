#pragma once
// Counts of calls kept beside the calls, so that the call list's total and the
// caller groups' count read a few rows instead of every call's index entry:
// `call_day_counts` holds the calls of each agent ('' for none), start day
// (UTC days since the epoch; -1 for every start before it) and source;
// `caller_key_counts` the calls of each caller key. Triggers on `calls` keep
// both exact through every insert, edit and deletion (single, bulk,
// retention, an agent's deletion setting its calls' agent to none); the data
// folder's export and import copy them with the file and need nothing of
// their own.
#include <cstdint>
#include <optional>
#include <string>

#include "db/sqlite.hpp"
#include "models/call/call_filter.hpp"

namespace corvane::db {

// The schema version whose migration creates the counts.
inline constexpr int kCallCountsVersion = 32;

// The tables, the triggers and their first filling (the migration's text).
std::string call_counts_schema();
// Empties both tables and counts the calls again.
std::string call_counts_fill();

// The number of calls the filter selects, when the counts can answer it: no
// condition but the agent, the dates, the source and the tests filter. The
// days the date range covers whole are read from the counts and the two
// partial days at its ends are counted from the calls. None otherwise.
Result<std::optional<std::uint64_t>> call_counts_total(Connection& conn, const CallFilter& filter);

// At open, on a file of a version that has the counts: a table or trigger
// that was dropped is created again and an emptied table is filled again.
Status call_counts_check(Connection& conn);

}  // namespace corvane::db
