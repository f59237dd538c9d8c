#pragma once
// Statements on the knowledge base's documents and their indexed chunks.
// They never lock: the caller holds the database lock for one whole
// operation, the two transactional ones included.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "models/enums.hpp"
#include "models/knowledge/knowledge_records.hpp"

namespace corvane::db {

namespace texts {
extern const i18n::Text kDocumentSubject;
}  // namespace texts

// One row of `chunks`; the embedding is stored as the floats' little-endian
// bytes, 4 each, in order.
struct Chunk {
  std::string doc_id;
  std::uint32_t idx = 0;
  std::optional<std::uint32_t> page;
  std::string text;
  std::vector<float> embedding;
  std::optional<std::string> heading;
  friend bool operator==(const Chunk&, const Chunk&) = default;
};

// The 20 columns a document is read from, in this order.
inline constexpr std::string_view kDocumentColumns =
    "id, name, kind, source, size_bytes, chunk_count, status, progress, error, created_at, updated_at, "
    "folder_id, description, tags, active, pinned, all_agents, sort, deleted_at, modified_at";

Result<knowledge::KnowledgeDocument> document_from_row(const Row& row);
// Reads "doc_id, idx, page, text, embedding, heading".
Result<Chunk> chunk_from_row(const Row& row);
std::vector<std::uint8_t> embedding_to_blob(const std::vector<float>& embedding);

// "The document doesn't exist." in the current language.
AppError document_not_found();

Result<knowledge::KnowledgeDocument> document_get(Connection& conn, std::string_view id);
// A new document, `pending`, with a fresh id and one time for its three
// stamps; read back as stored. A folder id that names no folder fails on the
// foreign key and stores nothing.
Result<knowledge::KnowledgeDocument> document_insert(Connection& conn, std::string_view name, DocKind kind,
                                                     std::string_view source, std::optional<std::int64_t> size_bytes,
                                                     const std::optional<std::string>& folder_id);
// Every document, those in the trash included, newest first.
Result<std::vector<knowledge::KnowledgeDocument>> document_list_all(Connection& conn);
// The fields of a document that the knowledge snapshot's readers use
// (visibility, titles, the prompt's pinned documents and catalogue).
struct SnapshotDocument {
  std::string id;
  std::string name;
  DocKind kind = DocKind::txt;
  bool active = true;
  bool pinned = false;
  bool all_agents = false;
  std::int64_t created_at = 0;
  std::optional<std::string> folder_id;
  std::string description;
  std::optional<std::int64_t> deleted_at;
};
// As document_list_all, each document as its snapshot fields.
Result<std::vector<SnapshotDocument>> document_list_for_snapshot(Connection& conn);
// Documents not in the trash, newest first.
Result<std::vector<knowledge::KnowledgeDocument>> documents_list(Connection& conn);
// The folders in the Trash: their deleted_at by id.
using TrashedFolders = std::map<std::string, std::int64_t, std::less<>>;
struct LiveDocuments {
  std::vector<knowledge::KnowledgeDocument> documents;  // as documents_list
  // Documents in the Trash that did not go there with their folder (one of
  // `trashed_folders` with the same deleted_at): each is a Trash item.
  std::uint32_t trashed_alone = 0;
};
// documents_list, with the Trash's documents counted in the same read.
Result<LiveDocuments> documents_list_counting_trash(Connection& conn, const TrashedFolders& trashed_folders);
// The progress is clamped into 0..1.
Status document_set_status(Connection& conn, std::string_view id, DocStatus status, float progress,
                           const std::optional<std::string>& error);
// New size and modification time (`now`); back to `pending`, old chunks kept.
Status document_mark_changed(Connection& conn, std::string_view id, std::int64_t size_bytes, std::int64_t now);
// In one transaction: the document's chunks become `chunks` (stored under
// `id`, whatever their own doc_id) and it is marked indexed.
Status document_chunks_replace(Connection& conn, std::string_view id, const std::vector<Chunk>& chunks);
// In one transaction: no chunks, status `empty`.
Status document_chunks_clear(Connection& conn, std::string_view id);
Status document_delete(Connection& conn, std::string_view id);
// The chunks searches may use, by document and position: of every live
// document, or of the listed ones (an empty list runs no statement).
Result<std::vector<Chunk>> chunks_of_live_documents(Connection& conn,
                                                    const std::optional<std::vector<std::string>>& doc_ids);
// The description, tags and `all_agents` of `from` on the document
// `to_id`, and every agent's rule on `from` copied to it.
Status knowledge_doc_copy_meta(Connection& conn, const knowledge::KnowledgeDocument& from, std::string_view to_id);
// The chunks of every live document as above, one at a time and without their
// vectors: `each` gets the chunk and its embedding blob, valid only during
// the call. A failed `each` ends the read with its error.
Status live_chunks_each(Connection& conn,
                        const std::function<Status(Chunk, std::span<const std::uint8_t>)>& each);
// UTF-8 bytes of every chunk text plus the embedding bytes.
Result<std::int64_t> knowledge_storage_bytes(Connection& conn);

}  // namespace corvane::db
