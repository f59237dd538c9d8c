#pragma once
// Where clauses over `calls` aliased `c`, built from the interface's call
// filter and call selection. Values always travel as numbered parameters;
// nothing from the interface is pasted into the SQL text.
#include <string>
#include <string_view>
#include <vector>

#include "db/row_query.hpp"
#include "models/call/call_filter.hpp"

namespace corvane::db {

struct CallWhere {
  std::string sql;   // empty, or "WHERE " and the conditions joined by " AND "
  SqlParams params;  // ?k is params[k - 1]
};

inline constexpr std::string_view kRealCallCondition = "source IN ('twilio', 'sip')";
inline constexpr std::string_view kTestCallCondition = "source IN ('test_voice', 'test_chat')";
inline constexpr std::string_view kCallerGroupKey = "COALESCE(c.caller_key, '#' || c.id)";

// "{clause} AND {condition}", or "WHERE {condition}" for an empty clause.
std::string where_clause_and(std::string_view clause, std::string_view condition);

// The LIKE pattern of a search: folded, with \ % _ escaped, between two "%".
std::string call_search_pattern(std::string_view trimmed_query);

CallWhere call_filter_where(const CallFilter& filter);
// The statement that lists the keys of the calls a search matches (a key
// may come more than once), the same the filter's search condition uses.
CallWhere call_search_keys(std::string_view trimmed_query);
CallWhere calls_where_ids(const std::vector<std::string>& ids);
CallWhere call_selection_where(const CallSelection& selection);

}  // namespace corvane::db
