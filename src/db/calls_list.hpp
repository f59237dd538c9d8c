#pragma once
// The call list of the interface: one page with its total, the export of
// every matching call, calls by id, each call's place in its caller's
// history, and what deleting a selection would touch.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/call_where.hpp"
#include "db/lock.hpp"
#include "i18n/text.hpp"
#include "models/call/call_lists.hpp"
#include "models/results/command_lists.hpp"

namespace corvane::db {

struct CallExportRow {
  CallRecord call;
  std::optional<std::uint64_t> caller_calls;  // none without a caller key
};

struct CallDeleteCounts {
  std::vector<std::pair<std::string, std::optional<std::string>>> rows;  // id, recording path
  std::uint64_t calls = 0;
  std::uint64_t tests = 0;
  std::uint64_t people = 0;
  std::uint64_t live_skipped = 0;
};

Result<CallPage> calls_list_page(Connection& conn, const CallFilter& filter);
Result<std::vector<CallExportRow>> calls_list_all(Connection& conn, const CallFilter& filter);
// The rows of calls_list_all one at a time, in their order, without keeping
// them: `each` takes the call and its caller's number of calls.
Status calls_export_each(Connection& conn, const CallFilter& filter,
                         const std::function<Status(CallRecord, std::optional<std::uint64_t>)>& each);
Result<std::map<std::string, CallRecord>> calls_by_ids(Connection& conn, const std::vector<std::string>& ids);
Result<std::vector<CallerInfo>> calls_caller_info(Connection& conn, const std::vector<std::string>& ids);
Result<CallDeleteCounts> calls_delete_preview_counts(Connection& conn, const CallSelection& selection);
// The display word of a verdict in the interface language; empty for none.
std::string call_outcome_label(std::optional<CallOutcome> outcome);

// Reads every row of "SELECT <call columns> ..." into `out`.
Status read_calls(Connection& conn, const std::string& sql, const SqlParams& params, std::vector<CallRecord>& out);

// Accesses: one hold of the lock each. Those of several statements read
// inside one transaction, so that on a second, read-only connection they
// still see one state of the database.
Result<CallPage> db_calls_page(DbLock& lock, const CallFilter& filter);
Status db_calls_export_each(DbLock& lock, const CallFilter& filter,
                            const std::function<Status(CallRecord, std::optional<std::uint64_t>)>& each);
Result<std::vector<CallerInfo>> db_call_caller_info(DbLock& lock, const std::vector<std::string>& ids);
Result<CallDeleteCounts> db_call_delete_preview(DbLock& lock, const CallSelection& selection);

}  // namespace corvane::db
