#pragma once
// The knowledge search: the embedder chosen now, the question checked, the
// candidate chunks (documents that take part, that the caller allows and
// that were indexed with that embedder), then cosine similarity plus a small
// bonus for the question's words found in the chunk, best first.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/documents.hpp"
#include "db/knowledge.hpp"
#include "base/result.hpp"
#include "i18n/text.hpp"
#include "models/knowledge/knowledge_records.hpp"

namespace corvane::knowledge {

class KnowledgeService;

inline constexpr float kWordMatchWeight = 0.15f;
inline constexpr std::size_t kTermPrefix = 5;

namespace texts {
extern const i18n::Text kEmptyQuestion;  // "Scrie o întrebare."
}  // namespace texts

// One ranked chunk: its cosine and the chunk it scores.
struct ScoredChunk {
  float score = 0;
  const db::Chunk* chunk = nullptr;
};

// One hit per scored chunk, in order: the document's name and titled path
// when the map holds it (else both empty), the score clamped to 0..1.
std::vector<SearchHit> knowledge_hits_build(std::vector<ScoredChunk> scored,
                                            const std::map<std::string, const db::SnapshotDocument*>& docs,
                                            const db::FolderMap& folders);

// The cosine of two vectors of one length; 0 when either is all zeros.
float cosine_similarity(std::span<const float> a, float norm_a, std::span<const float> b, float norm_b);
// The share of the terms found among the words (" w1 w2 … "): a term of
// digits only equals a word, any other term begins one (its first 5
// characters). 0 without terms.
float word_match_fraction(std::string_view words, const std::vector<std::string>& terms);

// `allowed`: none searches every document that takes part; a list limits
// the search to its ids (an empty list finds nothing). A limit of 0 is 1.
boost::asio::awaitable<Result<std::vector<SearchHit>>> knowledge_search_run(
    std::shared_ptr<KnowledgeService> svc, std::string question, std::optional<std::vector<std::string>> allowed,
    std::uint32_t limit);

}  // namespace corvane::knowledge
