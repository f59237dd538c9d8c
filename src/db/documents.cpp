/*
 * Reads and writes document rows and the chunks of text with embeddings that belong to them.
 * Document lists walk the table in descending rowid, fill each record in place and are then put
 * newest first; the same walk serves full records and the smaller snapshot ones. Replacing or
 * clearing chunks runs in one transaction with the update of the document's chunk_count and
 * status, so these agree with the stored chunks. The fill functions read cells by position, so a
 * column list and its reader have to change together.
 */
#include "db/documents.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "db/document_rows.hpp"
#include "db/readers.hpp"
#include "json/record.hpp"
#include "db/row_query.hpp"
#include "util/datetime.hpp"
#include "util/ids.hpp"

namespace corvane::db {

namespace texts {
CORVANE_TEXT(kDocumentSubject, "db.documents.subject", "Documentul", "The document", "Il documento", "El documento");
}  // namespace texts

namespace document_rows {

namespace {
std::optional<std::vector<std::string>> plain_tags(std::string_view text) {
  std::vector<std::string> tags;
  if (!plain_tags_each(text, [&](std::string_view tag) { tags.emplace_back(tag); })) return std::nullopt;
  return tags;
}
}  // namespace

std::vector<std::string> tags_of(std::string_view text) {
  if (auto plain = plain_tags(text)) return std::move(*plain);
  return json::read_text<std::vector<std::string>>(text).value_or(std::vector<std::string>{});
}

// Holes left by purges could make the bound large, hence the cap.
Result<std::size_t> documents_row_bound(Connection& conn) {
  constexpr std::int64_t kReserveMax = 1 << 16;
  // An empty table gives 0 and a highest rowid of 1000000 gives 65536; the result sizes a
  // reservation, and a longer list still grows past it.
  CV_TRY(top, conn.query_int("SELECT coalesce(max(rowid), 0) FROM documents"));
  return static_cast<std::size_t>(std::clamp<std::int64_t>(top, 0, kReserveMax));
}

Result<DocumentPlace> document_place(const Row& row, const TrashedFolders& trashed_folders) {
  // Positions within kDocumentColumns, the same ones document_fill uses for these two cells.
  // Reading just them lets a caller place a row before paying for a whole record.
  constexpr int kFolderId = 11;
  constexpr int kDeletedAt = 18;
  CV_TRY(deleted_at, row.opt_integer(kDeletedAt));
  if (!deleted_at) return DocumentPlace::live;
  std::optional<std::string_view> folder_id;
  if (!row.is_null(kFolderId)) {
    CV_TRY(id, row.text_view(kFolderId));
    folder_id = id;
  }
  return document_place_of(deleted_at, folder_id, trashed_folders);
}

DocumentPlace document_place_of(std::optional<std::int64_t> deleted_at, std::optional<std::string_view> folder_id,
                                const TrashedFolders& trashed_folders) {
  if (!deleted_at) return DocumentPlace::live;
  auto folder = folder_id ? trashed_folders.find(*folder_id) : trashed_folders.end();
  // Equal times mean the document went with its folder. For a folder trashed at 5000, a document
  // with deleted_at 5000 belongs to it, while one with 4000 stands alone.
  if (folder == trashed_folders.end() || folder->second != *deleted_at) return DocumentPlace::trashed_alone;
  return DocumentPlace::trashed_with_folder;
}

}  // namespace document_rows

using namespace document_rows;

namespace {

// "Not found" when an update or delete changed no row.
Status require_changed(std::int64_t changed) {
  if (changed == 0) return document_not_found();
  return {};
}

// Runs `body` between BEGIN DEFERRED and COMMIT; any failure rolls back.
template <class F>
Status in_transaction(Connection& conn, F&& body) {
  // SQLite does not nest BEGIN, so this fails when the caller already has a transaction open.
  CV_CHECK(conn.execute_batch("BEGIN DEFERRED"));
  Status done = body();
  if (done) done = conn.execute_batch("COMMIT");
  // A failed COMMIT can leave the transaction open, and some errors make SQLite roll back by
  // itself, hence the check. The result of ROLLBACK is dropped so that the first error is the one
  // returned.
  if (!done && conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
  return done;
}

// A document being indexed again stays readable through its earlier chunks: pending with
// chunk_count 3 is included, pending with 0 is not. The alternatives stand in parentheses, so a
// caller can append a further AND that applies to both, or an ORDER BY.
constexpr std::string_view kLiveChunks =
    "SELECT c.doc_id, c.idx, c.page, c.text, c.embedding, c.heading FROM chunks c\n"
    "                JOIN documents d ON d.id = c.doc_id\n"
    "                WHERE d.deleted_at IS NULL AND (d.status = 'indexed' OR (d.status IN ('pending', "
    "'processing') AND d.chunk_count > 0))";

// Fills one record from a row of its column list.
template <class Record>
using FillOf = Status (*)(const Row&, Record&);

// Declared ahead because it is a default argument below.
Status document_fill(const Row& row, knowledge::KnowledgeDocument& d);

// Rows kept whole; see documents_newest_first.
struct KeepEvery {
  Result<bool> operator()(const Row&) const { return true; }
};

// The documents that `where` selects, newest first, ties in table order.
// Each record is filled where it stays, in a list reserved for the row
// bound. `keep` sees each row first and says whether it is filled into the
// list; `columns` are read by `fill`.
template <class Record = knowledge::KnowledgeDocument, class Keep = KeepEvery>
Result<std::vector<Record>> documents_newest_first(Connection& conn, std::string_view where,
                                                   std::string_view columns = kDocumentColumns,
                                                   FillOf<Record> fill = document_fill, Keep keep = {}) {
  CV_TRY(bound, documents_row_bound(conn));
  std::vector<Record> docs;
  docs.reserve(bound);
  // keep runs before emplace_back, so a rejected row leaves no record behind. A row that cannot be
  // read ends the walk with its error, and the whole list is given up.
  CV_CHECK(documents_rows_desc(conn, where, columns, [&](const Row& row) -> Status {
    CV_TRY(kept, keep(row));
    if (kept) CV_CHECK(fill(row, docs.emplace_back()));
    return {};
  }));
  newest_first_from_table_order_desc(docs);
  return docs;
}

}  // namespace

AppError document_not_found() { return app_error_not_found(i18n::tr(texts::kDocumentSubject)); }

namespace {

// A text column copied into `to` without a string in between.
Status text_into(const Row& row, int i, std::string& to) {
  CV_TRY(text, row.text_view(i));
  to.assign(text);
  return {};
}

Status opt_text_into(const Row& row, int i, std::optional<std::string>& to) {
  CV_TRY(text, row.opt_text(i));
  to = std::move(text);
  return {};
}

Status document_fill(const Row& row, knowledge::KnowledgeDocument& d) {
  CV_CHECK(text_into(row, 0, d.id));
  CV_CHECK(text_into(row, 1, d.name));
  // A text that names no known kind is an error, as with status below, and fails the list being
  // read, not just this row.
  CV_TRY(kind, enum_column<DocKind>(row, 2));
  d.kind = kind;
  CV_CHECK(text_into(row, 3, d.source));
  CV_TRY(size, row.opt_integer(4));
  // A NULL size leaves the field at its default; a negative one is refused before the unsigned
  // cast could make it huge.
  if (size && *size < 0) return app_error_db("size_bytes is negative");
  if (size) d.size_bytes = static_cast<std::uint64_t>(*size);
  CV_TRY(chunk_count, row.position(5));
  d.chunk_count = chunk_count;
  CV_TRY(status, enum_column<DocStatus>(row, 6));
  d.status = status;
  CV_TRY(progress, row.real(7));
  d.progress = static_cast<float>(progress);
  CV_CHECK(opt_text_into(row, 8, d.error));
  CV_TRY(created_at, row.integer(9));
  d.created_at = created_at;
  CV_TRY(updated_at, row.integer(10));
  d.updated_at = updated_at;
  CV_CHECK(opt_text_into(row, 11, d.folder_id));
  CV_CHECK(text_into(row, 12, d.description));
  CV_TRY(tags, row.text_view(13));
  // Damaged tags cost the document its tags, not its place in every list.
  d.tags = tags_of(tags);
  CV_TRY(active, row.flag(14));
  d.active = active;
  CV_TRY(pinned, row.flag(15));
  d.pinned = pinned;
  CV_TRY(all_agents, row.flag(16));
  d.all_agents = all_agents;
  CV_TRY(sort, row.integer(17));
  d.sort = sort;
  CV_TRY(deleted_at, row.opt_integer(18));
  d.deleted_at = deleted_at;
  CV_TRY(modified_at, row.integer(19));
  d.modified_at = modified_at;
  return {};
}

}  // namespace

Result<knowledge::KnowledgeDocument> document_from_row(const Row& row) {
  knowledge::KnowledgeDocument d;
  CV_CHECK(document_fill(row, d));
  return d;
}

namespace {

// The fields the knowledge snapshot's readers use (visibility, titles, the
// prompt's pinned documents and catalogue), read from kSnapshotColumns.
constexpr std::string_view kSnapshotColumns =
    "id, name, kind, created_at, folder_id, description, active, pinned, all_agents, deleted_at";

// Positions follow kSnapshotColumns and differ from those in document_fill: deleted_at is 9 here,
// 18 there.
Status snapshot_document_fill(const Row& row, SnapshotDocument& d) {
  CV_CHECK(text_into(row, 0, d.id));
  CV_CHECK(text_into(row, 1, d.name));
  CV_TRY(kind, enum_column<DocKind>(row, 2));
  d.kind = kind;
  CV_TRY(created_at, row.integer(3));
  d.created_at = created_at;
  CV_CHECK(opt_text_into(row, 4, d.folder_id));
  CV_CHECK(text_into(row, 5, d.description));
  CV_TRY(active, row.flag(6));
  d.active = active;
  CV_TRY(pinned, row.flag(7));
  d.pinned = pinned;
  CV_TRY(all_agents, row.flag(8));
  d.all_agents = all_agents;
  CV_TRY(deleted_at, row.opt_integer(9));
  d.deleted_at = deleted_at;
  return {};
}

// Every column but the embedding.
Result<Chunk> chunk_fields_from_row(const Row& row) {
  // Cell 4, the embedding, is passed over so that each caller can decode it or hand on its raw
  // bytes.
  Chunk c;
  CV_TRY(doc_id, row.text(0));
  c.doc_id = std::move(doc_id);
  CV_TRY(idx, row.position(1));
  c.idx = idx;
  CV_TRY(page, row.opt_position(2));
  c.page = page;
  CV_TRY(text, row.text(3));
  c.text = std::move(text);
  CV_TRY(heading, row.opt_text(5));
  c.heading = std::move(heading);
  return c;
}

}  // namespace

Result<Chunk> chunk_from_row(const Row& row) {
  CV_TRY(c, chunk_fields_from_row(row));
  CV_TRY(blob, row.bytes(4));
  c.embedding = embedding_from_blob(blob);
  return c;
}

// Four bytes per number, lowest byte first whatever the machine's own order: 1.0f has the bits
// 0x3F800000 and is stored as 00 00 80 3F. An empty embedding gives an empty blob.
std::vector<std::uint8_t> embedding_to_blob(const std::vector<float>& embedding) {
  std::vector<std::uint8_t> blob;
  blob.reserve(embedding.size() * 4);
  for (float f : embedding) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    for (int shift = 0; shift < 32; shift += 8) blob.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
  return blob;
}

Result<knowledge::KnowledgeDocument> document_get(Connection& conn, std::string_view id) {
  std::string sql = "SELECT " + std::string(kDocumentColumns) + " FROM documents WHERE id = ?1";
  CV_TRY(st, conn.prepare(sql));
  CV_CHECK(st.bind(1, id));
  CV_TRY(has_row, st.step());
  if (!has_row) return document_not_found();
  return document_from_row(st.row());
}

Result<knowledge::KnowledgeDocument> document_insert(Connection& conn, std::string_view name, DocKind kind,
                                                     std::string_view source, std::optional<std::int64_t> size_bytes,
                                                     const std::optional<std::string>& folder_id) {
  const std::string id = uuid_v4_text();
  const std::int64_t now = now_ms();
  CV_TRY(added, conn.execute("INSERT INTO documents (id, name, kind, source, size_bytes, chunk_count, status, progress, "
                             "error, created_at, updated_at, folder_id, modified_at) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, 0, 'pending', 0, NULL, ?6, ?6, ?7, ?6)",
                             id, name, knowledge::doc_kind_column(kind), source, size_bytes, now, folder_id));
  (void)added;
  // Read back rather than assembled here, so columns the INSERT does not name carry the table's
  // own defaults.
  return document_get(conn, id);
}

Result<std::vector<knowledge::KnowledgeDocument>> document_list_all(Connection& conn) {
  return documents_newest_first(conn, "");
}

Result<std::vector<SnapshotDocument>> document_list_for_snapshot(Connection& conn) {
  return documents_newest_first<SnapshotDocument>(conn, "", kSnapshotColumns, snapshot_document_fill);
}

Result<std::vector<knowledge::KnowledgeDocument>> documents_list(Connection& conn) {
  return documents_newest_first(conn, " WHERE deleted_at IS NULL");
}

Result<LiveDocuments> documents_list_counting_trash(Connection& conn, const TrashedFolders& trashed_folders) {
  LiveDocuments out;
  // Used as the keep step, so the Trash is counted in the same walk that lists the live documents.
  // Given three live rows, one trashed alone and one trashed with its folder, the list holds 3 and
  // the count is 1.
  auto count_trashed = [&](const Row& row) -> Result<bool> {
    CV_TRY(place, document_place(row, trashed_folders));
    if (place == DocumentPlace::trashed_alone) ++out.trashed_alone;
    return place == DocumentPlace::live;
  };
  CV_TRY(documents, documents_newest_first(conn, "", kDocumentColumns, document_fill, count_trashed));
  out.documents = std::move(documents);
  return out;
}

Status document_set_status(Connection& conn, std::string_view id, DocStatus status, float progress,
                           const std::optional<std::string>& error) {
  // NaN clamps to 0 as well.
  double p = progress >= 0.0f ? std::min<double>(progress, 1.0) : 0.0;
  // chunk_count and modified_at stay as they are: this records the state of indexing, not a change
  // of content.
  CV_TRY(changed, conn.execute("UPDATE documents SET status = ?2, progress = ?3, error = ?4, updated_at = ?5 "
                               "WHERE id = ?1",
                               id, json::enum_text(status), p, error, now_ms()));
  return require_changed(changed);
}

Status document_mark_changed(Connection& conn, std::string_view id, std::int64_t size_bytes, std::int64_t now) {
  // chunk_count is not reset and no chunk is removed, so kLiveChunks can still offer the previous
  // chunks while the document is pending.
  CV_TRY(changed, conn.execute("UPDATE documents SET size_bytes = ?2, modified_at = ?3, updated_at = ?3, "
                               "status = 'pending', progress = 0, error = NULL WHERE id = ?1",
                               id, size_bytes, now));
  return require_changed(changed);
}

Status document_chunks_replace(Connection& conn, std::string_view id, const std::vector<Chunk>& chunks) {
  // Other connections see the old chunks or the new ones, not a mixture, and an unknown id undoes
  // the inserts too, through require_changed.
  return in_transaction(conn, [&]() -> Status {
    CV_TRY(removed, conn.execute("DELETE FROM chunks WHERE doc_id = ?1", id));
    (void)removed;
    CV_TRY(insert, conn.prepare("INSERT INTO chunks (doc_id, idx, page, text, embedding, heading) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    for (const auto& chunk : chunks) {
      std::vector<std::uint8_t> blob = embedding_to_blob(chunk.embedding);
      CV_CHECK(insert.bind(1, id));
      CV_CHECK(insert.bind(2, static_cast<std::int64_t>(chunk.idx)));
      // NULL is bound explicitly, so a chunk without a page cannot take over the page of the one
      // before it.
      if (chunk.page) CV_CHECK(insert.bind(3, static_cast<std::int64_t>(*chunk.page)));
      else CV_CHECK(insert.bind(3, nullptr));
      CV_CHECK(insert.bind(4, chunk.text));
      CV_CHECK(insert.bind_blob(5, blob.data(), blob.size()));
      CV_CHECK(insert.bind(6, chunk.heading));
      CV_TRY(added, insert.execute());
      (void)added;
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
      // has to come before the next chunk.
      insert.reset();
    }
    // The count comes from the list just stored; an empty list is marked 'indexed' as well, where
    // document_chunks_clear writes 'empty'.
    CV_TRY(changed, conn.execute("UPDATE documents SET chunk_count = ?2, status = 'indexed', progress = 1, "
                                 "error = NULL, updated_at = ?3 WHERE id = ?1",
                                 id, static_cast<std::int64_t>(chunks.size()), now_ms()));
    return require_changed(changed);
  });
}

Status document_chunks_clear(Connection& conn, std::string_view id) {
  return in_transaction(conn, [&]() -> Status {
    CV_TRY(removed, conn.execute("DELETE FROM chunks WHERE doc_id = ?1", id));
    (void)removed;
    // The status 'empty' keeps the document out of kLiveChunks, while progress 1 marks the work as
    // finished.
    CV_TRY(changed, conn.execute("UPDATE documents SET chunk_count = 0, status = 'empty', progress = 1, "
                                 "error = NULL, updated_at = ?2 WHERE id = ?1",
                                 id, now_ms()));
    return require_changed(changed);
  });
}

Status document_delete(Connection& conn, std::string_view id) {
  CV_TRY(changed, conn.execute("DELETE FROM documents WHERE id = ?1", id));
  return require_changed(changed);
}

Result<std::vector<Chunk>> chunks_of_live_documents(Connection& conn,
                                                    const std::optional<std::vector<std::string>>& doc_ids) {
  std::string sql(kLiveChunks);
  // No list means every live document, an empty list means none of them.
  if (!doc_ids) {
    sql += " ORDER BY c.doc_id, c.idx";
    return query_rows(conn, sql, chunk_from_row);
  }
  if (doc_ids->empty()) return std::vector<Chunk>{};
  sql += " AND c.doc_id IN (";
  // Builds numbered placeholders, such as ?1, ?2 for two ids; the ids themselves are bound below
  // and do not enter the SQL text.
  for (std::size_t i = 0; i < doc_ids->size(); ++i) {
    if (i > 0) sql += ", ";
    sql += "?" + std::to_string(i + 1);
  }
  sql += ") ORDER BY c.doc_id, c.idx";
  CV_TRY(st, conn.prepare(sql));
  for (std::size_t i = 0; i < doc_ids->size(); ++i) CV_CHECK(st.bind(static_cast<int>(i + 1), (*doc_ids)[i]));
  return collect_rows(st, chunk_from_row);
}

Status knowledge_doc_copy_meta(Connection& conn, const knowledge::KnowledgeDocument& from, std::string_view to_id) {
  CV_TRY(updated, conn.execute("UPDATE documents SET description = ?2, tags = ?3, all_agents = ?4 WHERE id = ?1", to_id,
                               from.description, json::to_text(from.tags), from.all_agents));
  CV_CHECK(require_changed(updated));
  // A copied rule's id joins agent and document, so agent a1 and target d2 give a1:d2. OR IGNORE
  // keeps a rule already stored under that id, so copying twice adds no duplicates.
  CV_TRY(rules, conn.execute("INSERT OR IGNORE INTO knowledge_access (id, agent_id, folder_id, doc_id, allow)\n"
                             "SELECT agent_id || ':' || ?2, agent_id, NULL, ?2, allow FROM knowledge_access WHERE doc_id = ?1",
                             from.id, to_id));
  (void)rules;
  return {};
}

Status live_chunks_each(Connection& conn,
                        const std::function<Status(Chunk, std::span<const std::uint8_t>)>& each) {
  const std::string sql = std::string(kLiveChunks) + " ORDER BY c.doc_id, c.idx";
  // Rows are handed over one at a time instead of being gathered in a list. The bytes are good
  // only during the call, and the Chunk arrives with its embedding unfilled.
  return for_each_row(conn, sql, {}, [&](const Row& row) -> Status {
    CV_TRY(c, chunk_fields_from_row(row));
    CV_TRY(blob, row.bytes(4));
    return each(std::move(c), blob);
  });
}

Result<std::int64_t> knowledge_storage_bytes(Connection& conn) {
  // LENGTH of a TEXT counts characters, so the cast to BLOB is what gives bytes: é is 1 character
  // but 2 bytes in UTF-8. Chunks of trashed documents count too, since there is no join with
  // documents; an empty table gives 0.
  return conn.query_int("SELECT COALESCE(SUM(LENGTH(CAST(text AS BLOB)) + LENGTH(embedding)), 0) FROM chunks");
}

}  // namespace corvane::db
