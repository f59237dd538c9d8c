#pragma once
// Calls seen per person: the caller's name from extracted fields, the caller
// groups of the call history and the history of one caller.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/lock.hpp"
#include "models/call/call_filter.hpp"
#include "models/call/call_lists.hpp"
#include "models/enums.hpp"

namespace corvane::db {

inline constexpr std::uint32_t kCallerHistoryPageSize = 50;

// The caller's name among extracted fields: the first field whose key, or
// else label, is one of the name keys once trimmed, folded and with spaces
// and hyphens as underscores; its trimmed value cut to 80 characters.
std::optional<std::string> extracted_client_name(const std::vector<ExtractedField>& fields);
// Every name among extracted fields, trimmed and uncut, in field order: what
// a search finds the caller by (any of them may be the one shown).
std::vector<std::string> extracted_caller_names(const std::vector<ExtractedField>& fields);
// Caller key -> the name from the newest call of that caller that has one.
Result<std::map<std::string, std::string>> caller_names_by_key(Connection& conn, const std::vector<std::string>& keys);

Result<CallGroupPage> caller_groups_page(Connection& conn, const CallFilter& filter, CallerSort sort);
Result<CallerHistory> caller_history_page(Connection& conn, std::string_view call_id,
                                          const std::optional<CallFilter>& filter, std::optional<std::uint32_t> page,
                                          std::optional<std::uint32_t> page_size);

// Accesses: one hold of the lock each. Those of several statements read
// inside one transaction, so that on a second, read-only connection they
// still see one state of the database.
Result<CallGroupPage> db_call_groups(DbLock& lock, const CallFilter& filter, CallerSort sort);
Result<CallerHistory> db_call_caller_history(DbLock& lock, std::string_view call_id,
                                             const std::optional<CallFilter>& filter,
                                             std::optional<std::uint32_t> page,
                                             std::optional<std::uint32_t> page_size);

}  // namespace corvane::db
