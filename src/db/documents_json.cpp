#include "db/documents_json.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

#include "db/document_rows.hpp"
#include "json/escape.hpp"
#include "json/record.hpp"

namespace corvane::db {

using namespace document_rows;

namespace {

constexpr int kColumns = 20;
constexpr int kFolderId = 11;
constexpr int kDeletedAt = 18;

// The cells of one row of kDocumentColumns, each asked of the statement once
// and read by the type it is stored with. A cell of any other type, or text
// that is not UTF-8, is read again through the Row, whose reader gives the
// error every reader of the documents gives.
class Cells {
 public:
  explicit Cells(sqlite3_stmt* st) : row_(st) {
    for (int i = 0; i < kColumns; ++i) {
      values_[i] = sqlite3_column_value(st, i);
      types_[i] = sqlite3_value_type(values_[i]);
    }
  }
  const Row& row() const { return row_; }
  bool is_null(int i) const { return types_[i] == SQLITE_NULL; }

  Result<std::string_view> text(int i) const {
    if (types_[i] == SQLITE_TEXT) [[likely]] {
      const std::string_view t(reinterpret_cast<const char*>(sqlite3_value_text(values_[i])),
                               static_cast<std::size_t>(sqlite3_value_bytes(values_[i])));
      if (valid_utf8(t)) [[likely]]
        return t;
    }
    return row_.text_view(i);
  }
  Result<std::optional<std::string_view>> opt_text(int i) const {
    if (is_null(i)) return std::optional<std::string_view>{};
    CV_TRY(t, text(i));
    return std::optional<std::string_view>(t);
  }
  Result<std::int64_t> integer(int i) const {
    if (types_[i] == SQLITE_INTEGER) [[likely]]
      return static_cast<std::int64_t>(sqlite3_value_int64(values_[i]));
    return row_.integer(i);
  }
  Result<std::optional<std::int64_t>> opt_integer(int i) const {
    if (is_null(i)) return std::optional<std::int64_t>{};
    CV_TRY(v, integer(i));
    return std::optional<std::int64_t>(v);
  }

 private:
  Row row_;
  sqlite3_value* values_[kColumns];
  int types_[kColumns];
};

template <class E>
Status enum_json(const Cells& cells, int i, std::string& out) {
  CV_TRY(text, cells.text(i));
  auto value = json::enum_parse<E>(text);
  if (!value) return app_error_db(value.error().message);
  json::append_text(out, *value);
  return {};
}

Status text_json(const Cells& cells, int i, std::string& out) {
  CV_TRY(text, cells.text(i));
  json::append_quoted(out, text);
  return {};
}

// A quoted text column, or null.
Status opt_text_json(const Cells& cells, int i, std::string& out) {
  if (cells.is_null(i)) {
    out += "null";
    return {};
  }
  return text_json(cells, i, out);
}

// Each key of the record with what comes before it: "{" for the first, ","
// for the others.
const std::vector<std::string>& document_key_heads() {
  static const auto* heads = [] {
    auto* out = new std::vector<std::string>;
    const auto& keys = json_record(json::Tag<knowledge::KnowledgeDocument>{}).heads;
    for (std::size_t i = 0; i < keys.size(); ++i) out->push_back((i == 0 ? "{" : ",") + keys[i]);
    return out;
  }();
  return *heads;
}

// A row of kDocumentColumns written as the JSON of the record that
// document_from_row makes of it, byte for byte, without the record: the
// columns are the record's fields in its order, so its keys are taken by
// position. Each value is checked as document_from_row checks it and written
// with the codec of the record's member.
// `head` gets the length of its opening up to the end of the id.
Status document_json(const Cells& cells, std::string& out, std::size_t* head) {
  using Doc = knowledge::KnowledgeDocument;
  const auto& keys = document_key_heads();
  auto key = [&](int i) { out += keys[static_cast<std::size_t>(i)]; };
  const std::size_t begin = out.size();
  key(0);
  CV_CHECK(text_json(cells, 0, out));
  *head = out.size() - begin;
  key(1);
  CV_CHECK(text_json(cells, 1, out));
  key(2);
  CV_CHECK(enum_json<DocKind>(cells, 2, out));
  key(3);
  CV_CHECK(text_json(cells, 3, out));
  key(4);
  CV_TRY(size, cells.opt_integer(4));
  if (size && *size < 0) return app_error_db("size_bytes is negative");
  decltype(Doc::size_bytes) size_bytes;
  if (size) size_bytes = static_cast<std::uint64_t>(*size);
  json::append_text(out, size_bytes);
  key(5);
  CV_TRY(chunk_count, cells.row().position(5));
  json::append_text(out, decltype(Doc::chunk_count)(chunk_count));
  key(6);
  CV_CHECK(enum_json<DocStatus>(cells, 6, out));
  key(7);
  CV_TRY(progress, cells.row().real(7));
  json::append_text(out, static_cast<decltype(Doc::progress)>(progress));
  key(8);
  CV_CHECK(opt_text_json(cells, 8, out));
  for (int i : {9, 10}) {
    key(i);
    CV_TRY(stamp, cells.integer(i));
    json::append_text(out, decltype(Doc::created_at)(stamp));
  }
  key(11);
  CV_CHECK(opt_text_json(cells, 11, out));
  key(12);
  CV_CHECK(text_json(cells, 12, out));
  key(13);
  CV_TRY(tags, cells.text(13));
  const std::size_t tags_at = out.size();
  out += '[';
  bool first = true;
  const bool plain = plain_tags_each(tags, [&](std::string_view tag) {
    if (!first) out += ',';
    first = false;
    json::append_quoted(out, tag);
  });
  if (plain) {
    out += ']';
  } else {
    out.resize(tags_at);
    json::append_text(out, tags_of(tags));
  }
  for (int i : {14, 15, 16}) {
    key(i);
    CV_TRY(flag, cells.integer(i));
    json::append_text(out, flag != 0);
  }
  key(17);
  CV_TRY(sort, cells.integer(17));
  json::append_text(out, decltype(Doc::sort)(sort));
  key(18);
  CV_TRY(deleted_at, cells.opt_integer(18));
  json::append_text(out, decltype(Doc::deleted_at)(deleted_at));
  key(19);
  CV_TRY(modified_at, cells.integer(19));
  json::append_text(out, decltype(Doc::modified_at)(modified_at));
  out += '}';
  return {};
}

}  // namespace

namespace {

constexpr int kCreatedAt = 9;
constexpr int kRowid = kColumns;  // asked after the document's columns
const std::string& rowid_columns() {
  static const auto* columns = new std::string(std::string(kDocumentColumns) + ", rowid");
  return *columns;
}

// The documents list onto `out`; where each row went onto `spans` when asked.
Result<std::uint32_t> documents_json_written(Connection& conn, const TrashedFolders& trashed_folders,
                                             std::string& out, DocumentSpans* spans) {
  // About what one document's JSON takes, to reserve the text once.
  constexpr std::size_t kDocumentBytes = 400;
  std::uint32_t trashed_alone = 0;
  // Where each document's object was written, to put them newest first.
  std::vector<DocumentSpan> written;
  CV_TRY(bound, documents_row_bound(conn));
  written.reserve(bound);
  out.reserve(out.size() + bound * kDocumentBytes);
  out += '[';
  const std::size_t start = out.size();
  CV_CHECK(documents_rows_desc(conn, "", spans ? rowid_columns() : kDocumentColumns,
                               [&](const Statement& st) -> Status {
    const Cells cells(st.raw());
    CV_TRY(deleted_at, cells.opt_integer(kDeletedAt));
    if (deleted_at) {
      CV_TRY(folder_id, cells.opt_text(kFolderId));
      const bool alone = document_place_of(deleted_at, folder_id, trashed_folders) == DocumentPlace::trashed_alone;
      if (alone) ++trashed_alone;
      if (spans) {
        CV_TRY(id, cells.text(0));
        spans->trashed.emplace_back(std::string(id), alone);
      }
      return {};
    }
    CV_TRY(created_at, cells.integer(kCreatedAt));
    if (!written.empty()) out += ',';
    const std::size_t begin = out.size();
    std::size_t head = 0;
    CV_CHECK(document_json(cells, out, &head));
    const std::int64_t rowid = spans ? sqlite3_column_int64(st.raw(), kRowid) : 0;
    written.push_back({created_at, rowid, begin, out.size(), head});
    return {};
  }));
  // Rows stored in time order, without equal times, are newest first as
  // written; otherwise the objects are put in the lists' order.
  const bool in_order = std::adjacent_find(written.begin(), written.end(), [](const auto& a, const auto& b) {
                          return a.created_at <= b.created_at;
                        }) == written.end();
  if (!in_order) {
    const std::string text = out.substr(start);
    newest_first_from_table_order_desc(written);
    out.resize(start);
    for (std::size_t k = 0; k < written.size(); ++k) {
      if (k > 0) out += ',';
      const std::size_t begin = out.size();
      out.append(text, written[k].begin - start, written[k].end - written[k].begin);
      written[k].begin = begin;
      written[k].end = out.size();
    }
  }
  out += ']';
  if (spans) spans->live = std::move(written);
  return trashed_alone;
}

}  // namespace

Result<std::uint32_t> documents_json_counting_trash(Connection& conn, const TrashedFolders& trashed_folders,
                                                    std::string& out) {
  return documents_json_written(conn, trashed_folders, out, nullptr);
}

Result<std::uint32_t> documents_json_counting_trash(Connection& conn, const TrashedFolders& trashed_folders,
                                                    std::string& out, DocumentSpans& spans) {
  spans = {};
  return documents_json_written(conn, trashed_folders, out, &spans);
}

std::string document_json_head(std::string_view id) {
  std::string out = document_key_heads().front();
  json::append_quoted(out, id);
  return out;
}

Result<std::optional<DocumentPiece>> document_piece_json(Connection& conn, std::string_view id,
                                                         const TrashedFolders& trashed_folders) {
  CV_TRY(st, conn.prepare("SELECT " + rowid_columns() + " FROM documents WHERE id = ?1"));
  CV_CHECK(st.bind_all(id));
  CV_TRY(has_row, st.step());
  if (!has_row) return std::optional<DocumentPiece>{};
  const Cells cells(st.raw());
  DocumentPiece piece;
  piece.rowid = sqlite3_column_int64(st.raw(), kRowid);
  CV_TRY(deleted_at, cells.opt_integer(kDeletedAt));
  if (deleted_at) {
    CV_TRY(folder_id, cells.opt_text(kFolderId));
    piece.place = document_place_of(deleted_at, folder_id, trashed_folders);
    return std::optional<DocumentPiece>(std::move(piece));
  }
  CV_TRY(created_at, cells.integer(kCreatedAt));
  piece.created_at = created_at;
  CV_CHECK(document_json(cells, piece.json, &piece.head));
  return std::optional<DocumentPiece>(std::move(piece));
}

}  // namespace corvane::db
