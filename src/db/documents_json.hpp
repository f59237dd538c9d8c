#pragma once
// The documents list written as JSON straight from the rows, for answers
// that only pass the list on (the knowledge tree): no record of each
// document is made only to be written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/document_rows.hpp"
#include "db/documents.hpp"

namespace corvane::db {

// documents_list_counting_trash written onto `out`: the documents as the
// JSON array their records write, byte for byte; the answer is the count of
// Trash items among the other documents.
Result<std::uint32_t> documents_json_counting_trash(Connection& conn, const TrashedFolders& trashed_folders,
                                                    std::string& out);

// Where each row went in such a list, to bring it up to date from single
// rows: the live ones in the list's order (created_at descending, then
// rowid), each with the bytes of `out` its object takes, the first `head`
// of them its opening up to the end of its id (document_json_head of the
// id); the Trash's by id.
struct DocumentSpan {
  std::int64_t created_at = 0;
  std::int64_t rowid = 0;
  std::size_t begin = 0, end = 0;
  std::size_t head = 0;
};
struct DocumentSpans {
  std::vector<DocumentSpan> live;
  std::vector<std::pair<std::string, bool>> trashed;  // id, an item of its own
};
Result<std::uint32_t> documents_json_counting_trash(Connection& conn, const TrashedFolders& trashed_folders,
                                                    std::string& out, DocumentSpans& spans);

// How a document's object in the list opens, up to the end of its id.
std::string document_json_head(std::string_view id);

// One row by id, written as the list writes it; none when there is no such
// row.
struct DocumentPiece {
  std::int64_t created_at = 0;
  std::int64_t rowid = 0;
  document_rows::DocumentPlace place = document_rows::DocumentPlace::live;
  std::string json;  // live only
  std::size_t head = 0;
};
Result<std::optional<DocumentPiece>> document_piece_json(Connection& conn, std::string_view id,
                                                         const TrashedFolders& trashed_folders);

}  // namespace corvane::db
