#pragma once
// The list filters of the agent check: each keeps the elements that pass, in
// their order, and drops the others.
#include <algorithm>
#include <string>
#include <vector>

#include "models/agent/agent_input.hpp"
#include "util/text.hpp"

namespace corvane {

// Plain texts: an element is kept when it is not empty and no text kept
// before it is equal.
void agent_texts_keep(std::vector<std::string>& texts);

// Records keyed by a text member: kept when the key is not blank and no record
// kept before it has the same key (compared as sent).
template <class Record, class KeyOf>
void agent_records_by_text_keep(std::vector<Record>& records, KeyOf key_of) {
  std::vector<Record> kept;
  kept.reserve(records.size());
  for (auto& record : records) {
    const std::string& key = key_of(record);
    if (util::trim(key).empty()) continue;
    if (std::any_of(kept.begin(), kept.end(), [&](const Record& k) { return key_of(k) == key; })) continue;
    kept.push_back(std::move(record));
  }
  records = std::move(kept);
}

// Backup stages of a stage whose own choice is `own`: kept when provider and
// model are not blank, it is not `own` itself (kind, provider, model and
// voice) and it differs from every backup kept before it.
void agent_fallbacks_keep(std::vector<StageConfig>& stages, const StageConfig& own);

// MCP server links: kept when the server id is not blank and no link kept
// before it names the same server.
void agent_mcp_links_keep(std::vector<AgentMcpServer>& links);

}  // namespace corvane
