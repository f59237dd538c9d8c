#pragma once
// The small steps the indexer, the imports and the document commands share:
// the two knowledge events, ending a document `empty` or `error`, the record
// of which embedder indexed each document (setting `knowledge.doc_models`),
// and the save-count guard every indexing result is written through.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "models/enums.hpp"

namespace corvane::knowledge {

class KnowledgeService;

void knowledge_emit_progress(KnowledgeService& svc, const std::string& doc_id, DocStatus status, float progress,
                             std::uint32_t chunks_done, const std::optional<std::string>& error);
void knowledge_emit_documents_changed(KnowledgeService& svc, const std::optional<std::string>& doc_id);

// No chunks, `empty`, progress 1; then the model recorded, the chunk index
// dropped and both events sent. A database failure is logged and ends it.
void doc_mark_empty_step(KnowledgeService& svc, const std::string& doc_id, const std::optional<std::string>& model);
// `error` with the text (a database failure is logged), the model recorded,
// both events sent whatever the database said.
void doc_mark_error_step(KnowledgeService& svc, const std::string& doc_id, const std::string& error,
                         const std::optional<std::string>& model);

// Sets (or, without a model, removes) the document's entry. The read, the
// change and the write-back hold the service's one lock for them, so no two
// updates lose each other's entries; a failed write is logged.
void doc_model_record(KnowledgeService& svc, const std::string& doc_id, const std::optional<std::string>& model);
// Removes the entries of all these documents in one write-back (none when
// none of them had one); a failed write is logged.
void doc_models_forget(KnowledgeService& svc, const std::vector<std::string>& doc_ids);
// Empty when the setting is missing or unreadable.
std::map<std::string, std::string> doc_models_load(KnowledgeService& svc);

// Runs `write` while holding the save-counts lock when the document's save
// count still equals `token`, and answers true; otherwise logs that a newer
// save replaced this result and answers false.
bool knowledge_write_if_current(KnowledgeService& svc, const std::string& doc_id, std::uint64_t token,
                                const std::function<void()>& write);

}  // namespace corvane::knowledge
