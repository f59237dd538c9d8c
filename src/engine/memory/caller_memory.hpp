#pragma once
// Caller memory: a caller's earlier calls (same number, a limited look-back
// window, the agent's memory settings), rendered as a block of data for the
// system prompt in the prompt's language, and the heading of the memory turn
// that records which calls were shown.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/lock.hpp"
#include "i18n/text.hpp"
#include "models/agent/advanced.hpp"
#include "models/call/call_record.hpp"
#include "models/call/call_turn.hpp"

namespace corvane::engine {

extern const i18n::Text kCallerMemoryHeadingOne;
extern const i18n::Text kCallerMemoryHeadingMany;

// The tool name of the memory turn.
inline constexpr std::string_view kCallerMemoryToolName = "memorie_apelant";
// Size cap of the block, in UTF-8 bytes (the first entry always goes in).
inline constexpr std::size_t kCallerMemoryBlockBytes = 3000;

// The digits of the normalised number; none without a number, with fewer
// than 6 digits, or with any letter in it (SIP user names, "anonymous").
std::optional<std::string> caller_memory_key(const std::optional<std::string>& number);

struct CallerMemoryEntry {
  CallRecord call;
  std::vector<CallTurn> turns;  // the last lines of a call still without summary
  bool operator==(const CallerMemoryEntry&) const = default;
};

// The earlier calls to show, most recent first, read under the caller's hold
// of the database lock. `now` in Unix ms.
Result<std::vector<CallerMemoryEntry>> caller_memory_recent_calls(db::Connection& conn, const CallerMemory& settings,
                                                                  const std::optional<std::string>& agent_id,
                                                                  const std::optional<std::string>& from_number,
                                                                  CallSource source, std::string_view current_call_id,
                                                                  std::int64_t now);
// The same under one hold of the lock.
Result<std::vector<CallerMemoryEntry>> db_caller_memory_recent_calls(db::DbLock& lock, const CallerMemory& settings,
                                                                     const std::optional<std::string>& agent_id,
                                                                     const std::optional<std::string>& from_number,
                                                                     CallSource source,
                                                                     std::string_view current_call_id, std::int64_t now);

struct CallerMemoryBlock {
  std::string text;
  std::vector<std::string> ids;  // the calls the text covers, in its order
  bool operator==(const CallerMemoryBlock&) const = default;
};

// The block in the prompt language (0 ro, 1 en, 2 it, 3 es); both parts
// empty without entries.
CallerMemoryBlock caller_memory_block(const std::vector<CallerMemoryEntry>& entries, std::int64_t now,
                                      std::uint8_t lang);

// "acum 5 minute", "3 h ago": how long before `now` a call started.
std::string caller_memory_age_text(std::int64_t elapsed_ms, std::uint8_t lang);

// The memory turn's text for `count` calls, in the interface language.
std::string caller_memory_heading(std::size_t count);

// White space collapsed to single spaces (and trimmed); longer than `max`
// characters: the first `max` and "…".
std::string text_squash_truncate(std::string_view text, std::size_t max);

}  // namespace corvane::engine
