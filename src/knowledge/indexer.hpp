#pragma once
// The indexing pass: one worker takes document ids from the service's queue
// and indexes one document at a time (text, chunks, vectors in batches of
// 16, the store), reporting every step with `knowledge:progress`; the scan
// queues every document that still needs a pass. A result is stored only
// while no save of the document came after its pass began.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "knowledge/chunk.hpp"
#include "base/result.hpp"
#include "models/knowledge/knowledge_records.hpp"
#include "runtime/channel.hpp"
#include "i18n/text.hpp"

namespace corvane::knowledge {

class KnowledgeService;

inline constexpr std::size_t kEmbedBatch = 16;

namespace texts {
extern const i18n::Text kPageNoText;      // "Pagina nu conține text care să poată fi indexat …"
extern const i18n::Text kFileUnreadable;  // "Fișierul nu poate fi citit: {}"
}  // namespace texts

// The pages of the document's stored file, read and extracted on the
// blocking pool ("extragere: {}" when that job dies); a Markdown file is one
// page of its decoded text.
boost::asio::awaitable<Result<std::vector<TextPiece>>> extract_file_text(KnowledgeService& svc,
                                                                   const KnowledgeDocument& doc);
// Ends when every sender of the queue is gone (the service went).
boost::asio::awaitable<void> knowledge_index_worker(std::weak_ptr<KnowledgeService> svc,
                                                    runtime::Receiver<std::string> queue);
// Queues the documents outside the Trash that need a pass: with no embedder
// those `pending` or `processing`; with one, every document whose recorded
// embedder differs or whose status is `pending` or `processing`.
boost::asio::awaitable<void> knowledge_index_pending(std::shared_ptr<KnowledgeService> svc);
boost::asio::awaitable<void> knowledge_index_document(std::shared_ptr<KnowledgeService> svc, std::string doc_id);
// Records a failure of the running pass, through the save-count guard,
// without an embedder.
void knowledge_index_fail(KnowledgeService& svc, const std::string& doc_id, std::uint64_t token,
                          const std::string& message);

}  // namespace corvane::knowledge
