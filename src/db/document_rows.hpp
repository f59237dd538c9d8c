#pragma once
// What the readers of document rows share (src/db only): the words and tags
// as stored, the walk over the rows in descending rowid, their order newest
// first, and a row's place in the Trash.
#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "db/documents.hpp"
#include "json/record.hpp"

namespace corvane::db::document_rows {

template <class E>
Result<E> enum_column(const Row& row, int i) {
  CV_TRY(text, row.text_view(i));
  auto value = json::enum_parse<E>(text);
  if (!value) return app_error_db(value.error().message);
  return value;
}

// The stored tags are almost always a plain list such as ["a","b"]: strings
// without escapes, no spaces. Those are split here without the JSON reader,
// each tag handed to `each`; false for anything else (escapes, spaces,
// damage), which goes to the strict reader.
template <class F>
bool plain_tags_each(std::string_view text, F&& each) {
  if (text == "[]") return true;
  if (text.size() < 4 || text.front() != '[' || text.back() != ']') return false;
  std::size_t i = 1;
  for (;;) {
    if (text[i] != '"') return false;
    const std::size_t start = ++i;
    while (i < text.size() && text[i] != '"') {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == '\\' || c < 0x20) return false;
      ++i;
    }
    if (i + 1 >= text.size()) return false;
    each(text.substr(start, i - start));
    ++i;
    if (text[i] == ']') return i + 1 == text.size();
    if (text[i] != ',') return false;
    ++i;
  }
}

// The stored tags; damaged ones read as none.
std::vector<std::string> tags_of(std::string_view text);

// Puts documents read in descending table order newest first, ties in table
// order. Rows stored in time order are already newest first but for each run
// of equal times, which is turned round in place; only rows stored out of
// time order cost a sort.
template <class T>
void newest_first_from_table_order_desc(std::vector<T>& docs) {
  auto newer = [](const auto& a, const auto& b) { return a.created_at > b.created_at; };
  if (!std::is_sorted(docs.begin(), docs.end(), newer)) {
    std::reverse(docs.begin(), docs.end());
    std::stable_sort(docs.begin(), docs.end(), newer);
    return;
  }
  for (auto run = docs.begin(); run != docs.end();) {
    auto end = std::find_if(run + 1, docs.end(), [&](const auto& d) { return d.created_at != run->created_at; });
    std::reverse(run, end);
    run = end;
  }
}

// The highest rowid bounds the row count: a hint to reserve lists for.
Result<std::size_t> documents_row_bound(Connection& conn);

// Each row of `columns` that `where` selects, in descending rowid, given to
// `each` (as its Row, or as the statement standing on it for a reader of the
// cells themselves): no sort of SQLite's copies every whole row.
template <class Each>
Status documents_rows_desc(Connection& conn, std::string_view where, std::string_view columns, Each&& each) {
  CV_TRY(st, conn.prepare("SELECT " + std::string(columns) + " FROM documents" + std::string(where) +
                          " ORDER BY rowid DESC"));
  for (;;) {
    CV_TRY(has_row, st.step());
    if (!has_row) return {};
    if constexpr (std::is_invocable_v<Each&, const Statement&>)
      CV_CHECK(each(std::as_const(st)));
    else
      CV_CHECK(each(st.row()));
  }
}

// Where a row of kDocumentColumns stands: live, in the Trash as an item of
// its own, or in the Trash with its folder (one of `trashed_folders` with the
// same deleted_at).
enum class DocumentPlace { live, trashed_alone, trashed_with_folder };
Result<DocumentPlace> document_place(const Row& row, const TrashedFolders& trashed_folders);
// The same from the row's deleted_at and folder_id, already read.
DocumentPlace document_place_of(std::optional<std::int64_t> deleted_at, std::optional<std::string_view> folder_id,
                                const TrashedFolders& trashed_folders);

}  // namespace corvane::db::document_rows
