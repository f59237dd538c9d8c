#pragma once
// Bulk deletion of calls and the retention purges. Live calls are never
// deleted; each call goes with its turns and after-call rows, and the
// caller-memory turns of the calls that remain forget the deleted ids. The
// functions run inside the caller's transaction (the db_ accesses open it).
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "db/call_where.hpp"
#include "db/lock.hpp"

namespace corvane::db {

struct DeletedCalls {
  std::vector<std::string> ids;
  std::vector<std::string> recording_paths;
  std::int64_t live_skipped = 0;
  bool operator==(const DeletedCalls&) const = default;
};

struct PurgeAll {};
struct PurgeAgent {
  std::string agent_id;
};
struct PurgeExcept {
  std::vector<std::string> agent_ids;
};
using PurgeScope = std::variant<PurgeAll, PurgeAgent, PurgeExcept>;

inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr std::int64_t kHourMs = 3'600'000;
// The tool whose turns list the earlier calls it told the model about.
inline constexpr std::string_view kCallerMemoryTool = "memorie_apelant";

// The text of a caller-memory turn that mentions `count` earlier calls, in
// the interface language. Installed by the caller-memory tool; without it a
// deletion that must rewrite such a turn fails (nothing is deleted).
using CallerMemoryText = std::function<std::string(std::size_t count)>;
// Installs the text and returns the one it replaces.
CallerMemoryText caller_memory_turn_text_set(CallerMemoryText text);
bool caller_memory_turn_text_installed();

Result<DeletedCalls> calls_delete_matching(Connection& conn, const CallWhere& where);
Result<DeletedCalls> calls_delete_by_ids(Connection& conn, const std::vector<std::string>& ids);
Result<DeletedCalls> calls_delete_tests_by_ids(Connection& conn, const std::vector<std::string>& ids);
Result<DeletedCalls> calls_delete_selection(Connection& conn, const CallSelection& selection);
// Expects temp.del_calls to hold the calls being deleted.
Status caller_memory_turns_prune(Connection& conn, const std::set<std::string>& deleted);

Result<DeletedCalls> calls_purge_select(Connection& conn, std::int64_t cutoff, const PurgeScope& scope);
Result<DeletedCalls> calls_purge_tests(Connection& conn, TestRetention mode, std::int64_t since, std::int64_t now);

// The id and stored recording path of every call, live ones included.
using RecordingRefs = std::vector<std::pair<std::string, std::optional<std::string>>>;
Result<RecordingRefs> calls_recording_refs(Connection& conn);

// Accesses: one hold of the lock and one transaction each.
Result<DeletedCalls> db_calls_delete(DbLock& lock, const std::vector<std::string>& ids);
Result<DeletedCalls> db_calls_delete_tests(DbLock& lock, const std::vector<std::string>& ids);
Result<DeletedCalls> db_calls_delete_select(DbLock& lock, const CallSelection& selection);
Result<DeletedCalls> db_calls_purge_select(DbLock& lock, std::int64_t cutoff, const PurgeScope& scope);
Result<DeletedCalls> db_calls_purge_tests(DbLock& lock, TestRetention mode, std::int64_t since, std::int64_t now);
Result<RecordingRefs> db_calls_recording_refs(DbLock& lock);

}  // namespace corvane::db
