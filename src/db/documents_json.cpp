#include "db/documents_json.hpp"

#include <algorithm>

#include "db/document_rows.hpp"
#include "json/escape.hpp"
#include "json/record.hpp"

namespace corvane::db {

using namespace document_rows;

namespace {

// A quoted text column, or null.
Status opt_text_json(const Row& row, int i, std::string& out) {
  if (row.is_null(i)) {
    out += "null";
    return {};
  }
  CV_TRY(text, row.text_view(i));
  json::append_quoted(out, text);
  return {};
}

Status text_json(const Row& row, int i, std::string& out) {
  CV_TRY(text, row.text_view(i));
  json::append_quoted(out, text);
  return {};
}

template <class E>
Status enum_json(const Row& row, int i, std::string& out) {
  CV_TRY(value, enum_column<E>(row, i));
  json::append_text(out, value);
  return {};
}

// A row of kDocumentColumns written as the JSON of the record that
// document_from_row makes of it, byte for byte, without the record: the
// columns are the record's fields in its order, so its keys are taken by
// position. Each value is checked as document_from_row checks it and written
// with the codec of the record's member.
Status document_json(const Row& row, std::string& out) {
  using Doc = knowledge::KnowledgeDocument;
  const auto& keys = json_record(json::Tag<Doc>{}).heads;
  auto key = [&](int i) {
    if (i > 0) out += ',';
    out += keys[static_cast<std::size_t>(i)];
  };
  out += '{';
  key(0);
  CV_CHECK(text_json(row, 0, out));
  key(1);
  CV_CHECK(text_json(row, 1, out));
  key(2);
  CV_CHECK(enum_json<DocKind>(row, 2, out));
  key(3);
  CV_CHECK(text_json(row, 3, out));
  key(4);
  CV_TRY(size, row.opt_integer(4));
  if (size && *size < 0) return app_error_db("size_bytes is negative");
  decltype(Doc::size_bytes) size_bytes;
  if (size) size_bytes = static_cast<std::uint64_t>(*size);
  json::append_text(out, size_bytes);
  key(5);
  CV_TRY(chunk_count, row.position(5));
  json::append_text(out, decltype(Doc::chunk_count)(chunk_count));
  key(6);
  CV_CHECK(enum_json<DocStatus>(row, 6, out));
  key(7);
  CV_TRY(progress, row.real(7));
  json::append_text(out, static_cast<decltype(Doc::progress)>(progress));
  key(8);
  CV_CHECK(opt_text_json(row, 8, out));
  for (int i : {9, 10}) {
    key(i);
    CV_TRY(stamp, row.integer(i));
    json::append_text(out, decltype(Doc::created_at)(stamp));
  }
  key(11);
  CV_CHECK(opt_text_json(row, 11, out));
  key(12);
  CV_CHECK(text_json(row, 12, out));
  key(13);
  CV_TRY(tags, row.text_view(13));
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
    CV_TRY(flag, row.flag(i));
    json::append_text(out, flag);
  }
  key(17);
  CV_TRY(sort, row.integer(17));
  json::append_text(out, decltype(Doc::sort)(sort));
  key(18);
  CV_TRY(deleted_at, row.opt_integer(18));
  json::append_text(out, decltype(Doc::deleted_at)(deleted_at));
  key(19);
  CV_TRY(modified_at, row.integer(19));
  json::append_text(out, decltype(Doc::modified_at)(modified_at));
  out += '}';
  return {};
}

}  // namespace

Result<std::uint32_t> documents_json_counting_trash(Connection& conn, const TrashedFolders& trashed_folders,
                                                    std::string& out) {
  constexpr int kCreatedAt = 9;
  // About what one document's JSON takes, to reserve the text once.
  constexpr std::size_t kDocumentBytes = 400;
  std::uint32_t trashed_alone = 0;
  // Where each document's object was written, to put them newest first.
  struct Written {
    std::int64_t created_at;
    std::size_t begin, end;
  };
  std::vector<Written> written;
  CV_TRY(bound, documents_row_bound(conn));
  written.reserve(bound);
  out.reserve(out.size() + bound * kDocumentBytes);
  out += '[';
  const std::size_t start = out.size();
  CV_CHECK(documents_rows_desc(conn, "", kDocumentColumns, [&](const Row& row) -> Status {
    CV_TRY(place, document_place(row, trashed_folders));
    if (place == DocumentPlace::trashed_alone) ++trashed_alone;
    if (place != DocumentPlace::live) return {};
    CV_TRY(created_at, row.integer(kCreatedAt));
    if (!written.empty()) out += ',';
    const std::size_t begin = out.size();
    CV_CHECK(document_json(row, out));
    written.push_back({created_at, begin, out.size()});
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
      out.append(text, written[k].begin - start, written[k].end - written[k].begin);
    }
  }
  out += ']';
  return trashed_alone;
}

}  // namespace corvane::db
