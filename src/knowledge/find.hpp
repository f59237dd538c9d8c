#pragma once
// Find by name and text on the knowledge screen: the documents outside the
// Trash, newest first, whose folded name or tag holds the folded query, or
// whose text does (with a short passage around the first occurrence).
// Blocking: run on the pool for blocking work.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "base/result.hpp"
#include "models/knowledge/knowledge_records.hpp"

namespace corvane::knowledge {

class KnowledgeService;

inline constexpr std::size_t kSnippetBefore = 50;
inline constexpr std::size_t kSnippetAfter = 70;

using FindHit = KnowledgeFindHit;

// Every document's chunk texts in `idx` order joined by line feeds, by
// document id, in one grouped query.
Result<std::map<std::string, std::string>> knowledge_chunk_texts(db::Connection& conn);
// The passage around the occurrence of the folded query `q` at byte `at` of
// `folded` (the fold of `text`).
std::string find_snippet(std::string_view text, std::string_view folded, std::size_t at, std::string_view q);
Result<std::vector<FindHit>> knowledge_find_run(KnowledgeService& svc, std::string_view query);

}  // namespace corvane::knowledge
