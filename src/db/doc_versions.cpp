/*
 * Stores copies of a document's content as rows and reads them back by document or by version id.
 * Each insert also trims the document's rows, so their number stays bounded without a separate
 * cleanup. The trim, the latest content and the list share one order, created_at and then rowid,
 * both descending, so the row taken as newest is the same in all three.
 */
#include "db/doc_versions.hpp"

#include "db/readers.hpp"
#include "util/ids.hpp"

namespace corvane::db {

namespace texts {
CORVANE_TEXT(kVersionSubject, "db.doc_versions.subject", "Versiunea", "The version", "La versione", "La versión");
}  // namespace texts

namespace {

Result<knowledge::DocVersion> version_item_from_row(const Row& row) {
  CV_TRY(item, doc_version_from_row(row));
  // Checked before the cast to unsigned, where -1 would turn into 18446744073709551615.
  if (item.size_bytes < 0) return app_error_db("size_bytes is negative");
  return knowledge::DocVersion{std::move(item.id), std::move(item.doc_id), item.created_at,
                               static_cast<std::uint64_t>(item.size_bytes), std::move(item.preview)};
}

}  // namespace

Status doc_version_insert(Connection& conn, std::string_view doc_id, std::string_view content, std::int64_t at_ms) {
  CV_CHECK(conn.execute("INSERT INTO doc_versions (id, doc_id, content, size_bytes, created_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5)",
                        uuid_v4_text(), doc_id, content, static_cast<std::int64_t>(content.size()), at_ms));
  // rowid settles equal times in favour of the later insert. Because the trim goes by created_at,
  // a version whose at_ms is older than 20 stored ones is deleted again right here.
  CV_CHECK(conn.execute("DELETE FROM doc_versions WHERE doc_id = ?1 AND id NOT IN (SELECT id FROM doc_versions "
                        "WHERE doc_id = ?1 ORDER BY created_at DESC, rowid DESC LIMIT ?2)",
                        doc_id, kDocVersionsKept));
  return {};
}

Result<std::optional<std::int64_t>> doc_version_latest_at(Connection& conn, std::string_view doc_id) {
  // max() over no rows still yields one row holding NULL, which is how a document without versions
  // reads as none.
  return conn.query_row("SELECT max(created_at) FROM doc_versions WHERE doc_id = ?1",
                        [](const Row& r) { return r.opt_integer(0); }, doc_id);
}

Result<std::optional<std::string>> doc_version_latest_content(Connection& conn, std::string_view doc_id) {
  CV_TRY(st, conn.prepare("SELECT content FROM doc_versions WHERE doc_id = ?1 ORDER BY created_at DESC, rowid DESC "
                          "LIMIT 1"));
  CV_CHECK(st.bind(1, doc_id));
  CV_TRY(has_row, st.step());
  // No row is an ordinary answer here, unlike in doc_version_get, which reports it as an error.
  if (!has_row) return std::optional<std::string>{};
  CV_TRY(content, st.row().text(0));
  return std::optional<std::string>(std::move(content));
}

Result<DocVersionContent> doc_version_get(Connection& conn, std::string_view version_id) {
  CV_TRY(st, conn.prepare("SELECT doc_id, content FROM doc_versions WHERE id = ?1"));
  CV_CHECK(st.bind(1, version_id));
  CV_TRY(has_row, st.step());
  if (!has_row) return app_error_not_found(i18n::tr(texts::kVersionSubject));
  CV_TRY(doc_id, st.row().text(0));
  CV_TRY(content, st.row().text(1));
  return DocVersionContent{std::move(doc_id), std::move(content)};
}

Result<std::vector<knowledge::DocVersion>> doc_versions_list(Connection& conn, std::string_view doc_id) {
  return query_rows(conn,
                    "SELECT id, doc_id, created_at, size_bytes, content FROM doc_versions WHERE doc_id = ?1 "
                    "ORDER BY created_at DESC, rowid DESC",
                    version_item_from_row, doc_id);
}

}  // namespace corvane::db
