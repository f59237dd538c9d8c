#pragma once
// Deleting Trash items for good, with what must follow the database's part:
// the documents' files and embedder entries removed, the chunk index
// dropped and the interface told. Also the two sweeps that choose what to
// delete: the items past their 30 days, and everything.
#include <cstddef>
#include <vector>

#include "base/result.hpp"
#include "models/knowledge/knowledge_records.hpp"

namespace corvane::knowledge {

class KnowledgeService;

// One transaction around the deletion; after its commit the files, the
// embedder entries, the chunk index and one `data:changed` for the
// documents. Nothing after the commit fails the purge.
Status knowledge_purge_step(KnowledgeService& svc, const std::vector<KnowledgeNodeRef>& nodes);
// Each document's file (a missing one or a failed removal is ignored), then
// their entries in the record of embedders, in one write.
void doc_delete_files(KnowledgeService& svc, const std::vector<KnowledgeDocument>& docs);
// Purges the items whose time has come on the service's clock; the number
// of items deleted.
Result<std::size_t> knowledge_trash_purge_expired(KnowledgeService& svc);
// Purges every item, also when there is none (the event still goes out).
Status knowledge_trash_empty(KnowledgeService& svc);

}  // namespace corvane::knowledge
