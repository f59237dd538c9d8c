#pragma once
// The stored form of an agent: which column of `agents` holds which field,
// the text each value is written as, and the reading of a row back into an
// AgentRecord. `after_call` and `fallbacks` ride inside the `advanced`
// column; the knowledge rules live in their own table.
#include <cstdint>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"
#include "models/agent/agent_input.hpp"

namespace corvane::db {

// The 20 columns of the agent query, in the order the row reader expects
// them; the languages text follows as the 21st value.
inline constexpr std::string_view kAgentColumns =
    "id, name, description, status, color, first_message, prompt, language, stt, llm, tts, fallback_local, "
    "tools, webhooks, advanced, privacy, knowledge_doc_ids, created_at, updated_at, mcp_servers";

// The column values of an input, as the store writes them.
struct AgentColumns {
  std::string status;
  std::string color;
  std::string language;
  std::string stt;
  std::string llm;
  std::string tts;
  std::string tools;
  std::string webhooks;
  std::string advanced;
  std::string privacy;
  std::string mcp_servers;
  std::int64_t fallback_local = 0;
};
Result<AgentColumns> agent_columns_build(const AgentInput& input);

// The `advanced` column: the advanced settings with `after_call` and
// `fallbacks` among their members.
Result<std::string> agents_advanced_column(const AgentInput& input);
// Tolerant readers of the `advanced` text: defaults when the member is
// missing or malformed. Never fail.
AfterCall agents_read_after_call(std::string_view advanced_text);
StageFallbacks agents_read_fallbacks(std::string_view advanced_text);

// One row of the agent query (21 values). An unreadable strict column is the
// database error carrying the reader's message; `knowledge_access` is left
// empty for the store to fill.
Result<AgentRecord> agent_row_read(const Row& row);

}  // namespace corvane::db
