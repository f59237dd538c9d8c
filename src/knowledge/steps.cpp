/*
 * Ends a document as empty or failed, keeps the record of embedders, and lets an indexing result
 * through only while it is current. Both ending steps go to the database first, then to the
 * record, and send the progress event before the change event. The record is one map stored whole,
 * so each change loads, edits and writes it back under one lock. The save-count guard works apart
 * from this, under its own lock.
 */
#include "knowledge/steps.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "db/access.hpp"
#include "knowledge/service.hpp"
#include "base/log.hpp"
#include "models/knowledge/knowledge_records.hpp"

namespace corvane::knowledge {

namespace {
constexpr std::string_view kLog = "knowledge";
}

void knowledge_emit_progress(KnowledgeService& svc, const std::string& doc_id, DocStatus status, float progress,
                             std::uint32_t chunks_done, const std::optional<std::string>& error) {
  auto envelope = events_envelope_knowledge_progress(IndexProgress{doc_id, status, progress, chunks_done, error});
  // The general value holds the share as a double: give it the 32-bit
  // float's shortest decimal form (0.02, not 0.019999999552965164).
  if (envelope && std::isfinite(progress)) envelope->value["progress"] = std::strtod(fmt::format("{}", progress).c_str(), nullptr);
  events_send(svc.host.emit, std::move(envelope));
}

void knowledge_emit_documents_changed(KnowledgeService& svc, const std::optional<std::string>& doc_id) {
  events_send(svc.host.emit, events_envelope_data_changed(DataChanged{DataEntity::documents, doc_id}));
}

void doc_mark_empty_step(KnowledgeService& svc, const std::string& doc_id, const std::optional<std::string>& model) {
  // Must succeed before the rest: with the old chunks still stored, neither the record nor the
  // interface may say the document is empty.
  if (Status cleared = db::db_document_chunks_clear(*svc.db, doc_id); !cleared) {
    log::warn(kLog, "cunoștințe: {}", cleared.error().text());
    return;
  }
  // Without a model the old entry stays; passing the empty optional on would erase it.
  if (model) doc_model_record(svc, doc_id, model);
  knowledge_chunk_cache_clear(svc);
  knowledge_emit_progress(svc, doc_id, DocStatus::empty, 1.0f, 0, std::nullopt);
  knowledge_emit_documents_changed(svc, doc_id);
}

void doc_mark_error_step(KnowledgeService& svc, const std::string& doc_id, const std::string& error,
                         const std::optional<std::string>& model) {
  // Unlike the empty step, this one goes on after a database failure, so the interface still
  // learns that indexing ended.
  if (Status set = db::db_document_status_set_b(*svc.db, doc_id, error); !set) {
    log::warn(kLog, "cunoștințe: {}", set.error().text());
  }
  if (model) doc_model_record(svc, doc_id, model);
  knowledge_emit_progress(svc, doc_id, DocStatus::error, 0.0f, 0, error);
  knowledge_emit_documents_changed(svc, doc_id);
}

namespace {
// The caller holds doc_models_mu. Locking it here would lock a std::mutex twice on one thread, as
// the callers keep it until the write-back.
std::map<std::string, std::string> load_unlocked(KnowledgeService& svc) {
  auto read = db::db_doc_models_get(*svc.db);
  if (!read || !read.value()) return {};
  return std::move(*read.value());
}
void write_back(KnowledgeService& svc, const std::map<std::string, std::string>& map) {
  if (Status written = db::db_doc_models_set(*svc.db, map); !written) {
    log::warn(kLog, "cunoștințe: {}", written.error().text());
  }
}
}  // namespace

void doc_model_record(KnowledgeService& svc, const std::string& doc_id, const std::optional<std::string>& model) {
  std::lock_guard lock(svc.doc_models_mu);
  auto map = load_unlocked(svc);
  if (model) {
    map[doc_id] = *model;
  } else if (map.erase(doc_id) == 0) {
    return;
  }
  write_back(svc, map);
}

void doc_models_forget(KnowledgeService& svc, const std::vector<std::string>& doc_ids) {
  if (doc_ids.empty()) return;
  std::lock_guard lock(svc.doc_models_mu);
  auto map = load_unlocked(svc);
  std::size_t removed = 0;
  // An id listed twice counts once, since its second erase returns 0.
  for (const auto& id : doc_ids) removed += map.erase(id);
  if (removed == 0) return;
  write_back(svc, map);
}

std::map<std::string, std::string> doc_models_load(KnowledgeService& svc) {
  std::lock_guard lock(svc.doc_models_mu);
  return load_unlocked(svc);
}

bool knowledge_write_if_current(KnowledgeService& svc, const std::string& doc_id, std::uint64_t token,
                                const std::function<void()>& write) {
  {
    std::lock_guard lock(svc.save_counts_mu);
    auto it = svc.save_counts.find(doc_id);
    // A document with no entry counts as 0, so token 0 matches until its first counted save.
    const std::uint64_t now = it == svc.save_counts.end() ? 0 : it->second;
    if (now == token) {
      // Runs under the lock so the count can't change between the check and the write. The
      // callback must not lock save_counts_mu itself. With token 3 and count 4 it is not run at
      // all; true means it ran, not that its own work succeeded.
      write();
      return true;
    }
  }
  log::info(kLog, "cunoștințe: indexarea veche a documentului {} a fost înlocuită de o salvare mai nouă", doc_id);
  return false;
}

}  // namespace corvane::knowledge
