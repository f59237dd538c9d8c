/*
 * Computes both figures of the live documents in one aggregate row, which exists even for an empty
 * table; there coalesce turns the NULL sum into 0.
 */
#include "db/document_counts.hpp"

namespace corvane::db {

Result<LiveDocumentCounts> live_document_counts(Connection& conn) {
  return conn.query_row(
      "SELECT count(*), coalesce(sum(CASE WHEN status = 'indexed' THEN chunk_count ELSE 0 END), 0) "
      "FROM documents WHERE deleted_at IS NULL",
      [](const Row& row) -> Result<LiveDocumentCounts> {
        CV_TRY(documents, row.position(0));
        CV_TRY(chunks, row.position(1));
        return LiveDocumentCounts{documents, chunks};
      });
}

}  // namespace corvane::db
