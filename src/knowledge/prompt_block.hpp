#pragma once
// What a call's agent knows from the knowledge base, worked out at every
// call start: the documents its rules allow (the call's searches stay within
// them), and the block appended to its system prompt with the full text of
// its pinned Markdown documents and a catalogue of what the described
// documents and folders hold. The block follows the agent's language.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/lock.hpp"
#include "base/result.hpp"
#include "models/agent/agent_input.hpp"

namespace corvane::knowledge {

inline constexpr std::size_t kPinnedBudget = 12000;
inline constexpr std::size_t kPinnedShare = 6000;
inline constexpr std::size_t kCatalogueLines = 30;

struct KnowledgeContext {
  std::vector<std::string> doc_ids;  // ascending
  std::string block;                 // empty: nothing to add
};

// "{{" becomes "{ {", then "}}" becomes "} }".
std::string escape_template_braces(std::string_view text);

// `language`: 0 Romanian, 1 English, 2 Italian, 3 Spanish.
Result<KnowledgeContext> knowledge_pinned_context(db::DbLock& db, const std::filesystem::path& documents,
                                                  const std::vector<KnowledgeRule>& rules, std::uint8_t language);
// The text index of an agent language (none and "auto" read as Romanian).
std::uint8_t knowledge_language_index(AgentLanguage language);

// Fills the agent's `knowledge_doc_ids` and appends the block to its
// prompt; a failure is logged and leaves the call without knowledge.
void knowledge_prepare_call(db::DbLock& db, const std::filesystem::path& documents, AgentInput& agent);

}  // namespace corvane::knowledge
