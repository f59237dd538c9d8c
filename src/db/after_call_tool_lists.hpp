#pragma once
// The lists of tools offered to after-call runs, each kept once: a run names
// its list by number.
#include <cstdint>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"

namespace corvane::db {

// The number of the list with this JSON text, added when it is new.
Result<std::int64_t> after_call_tool_list_id(Connection& conn, std::string_view tools);

// An expression reading the tools text of the run row `alias` (null when it
// names no list), for the column lists of run readers.
std::string after_call_run_tools_column(std::string_view alias);

}  // namespace corvane::db
