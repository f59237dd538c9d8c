#pragma once
// The facts of a finished call as short Romanian texts for the after-call
// agent's prompt: who called, how it ended, the outcome, the transcript as
// time-stamped lines, and the earlier calls caller memory showed the live
// agent. Also the localised note of a cut text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "models/call/call_record.hpp"
#include "models/call/call_turn.hpp"

namespace corvane::engine {

struct AfterCallFacts {
  std::optional<std::uint64_t> duration_s;
  std::string id;
  std::string agent_name;
  std::optional<std::string> from_number;
  std::optional<std::string> to_number;
  std::optional<std::string> forwarded_from;
  std::optional<std::string> end_reason;
  std::string status;
  std::vector<std::string> transcript;
  std::optional<std::string> outcome;
  std::optional<std::string> memory;
  bool operator==(const AfterCallFacts&) const = default;
};

// The facts of `call`; earlier calls are loaded on the caller's connection
// (already locked). Never fails: what cannot be loaded is left out.
AfterCallFacts caller_history_lines(db::Connection& conn, const CallRecord& call, const std::vector<CallTurn>& turns);

// One "[mm:ss] …" line per turn; the memory turn gives none.
std::vector<std::string> after_call_transcript_lines(const std::vector<CallTurn>& turns);

// The text unchanged up to `limit` characters, else cut with a note of the
// total and the kept count in the interface language.
std::string text_truncate_localized(std::string_view text, std::size_t limit);

}  // namespace corvane::engine
