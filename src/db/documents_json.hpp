#pragma once
// The documents list written as JSON straight from the rows, for answers
// that only pass the list on (the knowledge tree): no record of each
// document is made only to be written.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/document_rows.hpp"
#include "db/documents.hpp"

namespace corvane::db {

// documents_list_counting_trash written onto `out`: the documents as the
// JSON array their records write, byte for byte; the answer is the count of
// Trash items among the other documents.
Result<std::uint32_t> documents_json_counting_trash(Connection& conn, const TrashedFolders& trashed_folders,
                                                    std::string& out);

// Where each row went in such a list, to update it from single rows: the
// live ones in the list's order (created_at descending, then rowid), each
// with the bytes of `out` its object takes; the Trash's by rowid.
struct DocumentSpan {
  std::int64_t created_at = 0;
  std::int64_t rowid = 0;
  std::size_t begin = 0, end = 0;
};
struct DocumentSpans {
  std::vector<DocumentSpan> live;
  std::vector<std::pair<std::int64_t, bool>> trashed;  // rowid, an item of its own
};
Result<std::uint32_t> documents_json_counting_trash(Connection& conn, const TrashedFolders& trashed_folders,
                                                    std::string& out, DocumentSpans& spans);

// One row by rowid, written as the list writes it; none when there is no
// such row.
struct DocumentPiece {
  std::int64_t created_at = 0;
  document_rows::DocumentPlace place = document_rows::DocumentPlace::live;
  std::string json;  // live only
};
Result<std::optional<DocumentPiece>> document_piece_json(Connection& conn, std::int64_t rowid,
                                                         const TrashedFolders& trashed_folders);

}  // namespace corvane::db
