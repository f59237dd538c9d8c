/*
 * Deletes Trash items for good. Both sweeps only choose the items and hand them to the one purge
 * step, which deletes the rows in a transaction and gets back the documents they held. Files,
 * embedder entries and the chunk index follow only once that transaction has succeeded, because a
 * removed file can't be rolled back.
 */
#include "knowledge/trash.hpp"

#include <filesystem>
#include <string>

#include "db/knowledge.hpp"
#include "db/knowledge_trash.hpp"
#include "db/lock.hpp"
#include "db/transaction.hpp"
#include "knowledge/doc_steps.hpp"
#include "knowledge/service.hpp"
#include "knowledge/steps.hpp"
#include "base/log.hpp"

namespace corvane::knowledge {

namespace {

constexpr std::string_view kLog = "knowledge";
// Milliseconds to whole days (86,400,000 ms each), used only in the log text.
constexpr std::int64_t kRetentionDays = db::kTrashKeepMs / 86'400'000;

std::vector<KnowledgeNodeRef> refs_of(std::vector<TrashItem> items) {
  std::vector<KnowledgeNodeRef> refs;
  refs.reserve(items.size());
  for (auto& item : items) refs.push_back(KnowledgeNodeRef{item.kind, std::move(item.id)});
  return refs;
}

}  // namespace

Status knowledge_purge_step(KnowledgeService& svc, const std::vector<KnowledgeNodeRef>& nodes) {
  CV_TRY(purged, db::with_transaction(*svc.db, [&](db::Connection& conn) -> Result<std::vector<KnowledgeDocument>> {
           CV_TRY(docs, db::knowledge_purge_nodes(conn, nodes));
           // A file that can't be named inside the documents folder stops the
           // purge before its row goes: nothing outside is ever deleted.
           for (const auto& doc : docs) CV_CHECK(document_file_path(svc.documents, doc));
           return docs;
         }));
  // The rows are gone by now, so a failed deletion above leaves every file in place.
  doc_delete_files(svc, purged);
  knowledge_chunk_cache_clear(svc);
  // No single id is given, since one purge can cover many documents.
  knowledge_emit_documents_changed(svc, std::nullopt);
  return {};
}

void doc_delete_files(KnowledgeService& svc, const std::vector<KnowledgeDocument>& docs) {
  std::vector<std::string> ids;
  ids.reserve(docs.size());
  for (const auto& doc : docs) {
    std::error_code ignored;
    // The error_code overload reports a failed removal instead of throwing. The id is collected
    // either way, so the embedder entry goes even when the file stays.
    if (auto path = document_file_path(svc.documents, doc)) std::filesystem::remove(*path, ignored);
    ids.push_back(doc.id);
  }
  doc_models_forget(svc, ids);
}

Result<std::size_t> knowledge_trash_purge_expired(KnowledgeService& svc) {
  const std::int64_t now = knowledge_now(svc);
  CV_TRY(due, db::with_db(*svc.db, [&](db::Connection& conn) { return db::knowledge_trash_due_refs(conn, now); }));
  // Nothing due means no transaction, no dropped index and no event.
  if (due.empty()) return std::size_t{0};
  CV_CHECK(knowledge_purge_step(svc, due));
  log::info(kLog, "cunoștințe: {} elemente șterse definitiv din Coș (peste {} de zile)", due.size(),
            kRetentionDays);
  // Counts the items handed to the purge, not the documents it returned.
  return due.size();
}

Status knowledge_trash_empty(KnowledgeService& svc) {
  CV_TRY(items, db::with_db(*svc.db, [](db::Connection& conn) { return db::knowledge_trash_items(conn); }));
  return knowledge_purge_step(svc, refs_of(std::move(items)));
}

}  // namespace corvane::knowledge
