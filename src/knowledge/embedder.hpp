#pragma once
// Which embedder turns the knowledge base's texts into vectors, decided
// afresh on every call from the user's choice (`knowledge.embedding_model`)
// and what is there right now: the local e5 model when its folder is ready,
// the embedding models of the local Ollama server (bge-m3 first), OpenAI's
// text-embedding-3-small when its key is in the vault.
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "i18n/text.hpp"
#include "models/results/embedding_model.hpp"

namespace corvane::knowledge {

class KnowledgeService;

namespace texts {
extern const i18n::Text kNoEmbedder;  // "Nu există un model pentru căutarea în documente. …"
}  // namespace texts

// Every embedder on offer, in the order of preference. `chosen` only tells
// whether the local model may answer alone: with the local model ready and
// nothing else chosen, no server is asked.
boost::asio::awaitable<std::vector<std::shared_ptr<EmbeddingModel>>> knowledge_embedder_candidates(
    std::shared_ptr<KnowledgeService> svc, std::optional<std::string> chosen);
// The chosen embedder when on offer, else the first on offer, else none.
// Never fails: what can't be read or reached only drops a candidate.
boost::asio::awaitable<std::shared_ptr<EmbeddingModel>> knowledge_embedder(std::shared_ptr<KnowledgeService> svc);
// The vectors of the texts with the embedder chosen now; `provider` with the
// no-embedder message when there is none.
boost::asio::awaitable<Result<Embeddings>> knowledge_embed_texts(std::shared_ptr<KnowledgeService> svc,
                                                                 std::vector<std::string> texts, bool passage);

}  // namespace corvane::knowledge
