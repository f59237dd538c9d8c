/*
 * Searches documents in two stages, name and tags first and text only if those don't match, so a
 * document gives at most one hit. Both sides are folded before comparing, and the snippet code
 * maps the match in the folded text back to the original wording. Hits keep the order of the
 * document list.
 */
#include "knowledge/find.hpp"

#include <algorithm>

#include "db/access.hpp"
#include "db/lock.hpp"
#include "knowledge/doc_steps.hpp"
#include "knowledge/service.hpp"
#include "util/fold.hpp"
#include "util/text.hpp"

namespace corvane::knowledge {

namespace {

// Byte offsets of every character start, and the text's size at the end.
std::vector<std::size_t> char_starts(std::string_view s) {
  // The result has one entry more than there are characters: "aț" gives 0, 1, 3 and an empty text
  // gives just 0. Callers subtract one for the count.
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < s.size(); i += util::utf8_next(s, i).size) out.push_back(i);
  out.push_back(s.size());
  return out;
}

std::string squeeze(std::string_view s) {
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < s.size();) {
    const util::Utf8Char c = util::utf8_next(s, i);
    if (util::is_white_space(c.code)) {
      // The space is only noted here and written before the next visible character, so none
      // appears at either end: "  a \n b " becomes "a b".
      gap = !out.empty();
    } else {
      if (gap) out += ' ';
      gap = false;
      out.append(s.substr(i, c.size));
    }
    i += c.size;
  }
  return out;
}

bool holds(const std::string& haystack_folded, const std::string& q) { return haystack_folded.find(q) != std::string::npos; }

}  // namespace

// A document without chunks has no entry in the map; one whose chunk texts are all NULL gets an
// empty string.
Result<std::map<std::string, std::string>> knowledge_chunk_texts(db::Connection& conn) {
  std::map<std::string, std::string> out;
  CV_TRY(rows, db::query_rows(conn,
                              "SELECT doc_id, group_concat(text, char(10)) FROM (SELECT doc_id, text FROM chunks "
                              "ORDER BY doc_id, idx) GROUP BY doc_id",
                              [](const db::Row& row) -> Result<std::pair<std::string, std::string>> {
                                CV_TRY(id, row.text(0));
                                CV_TRY(text, row.opt_text(1));
                                return std::pair{std::move(id), text.value_or("")};
                              }));
  for (auto& [id, text] : rows) out.emplace(std::move(id), std::move(text));
  return out;
}

std::string find_snippet(std::string_view text, std::string_view folded, std::size_t at, std::string_view q) {
  const auto folded_starts = char_starts(folded);
  // Positions are counted in characters from here on, as folding can change how many bytes a
  // character takes.
  const auto p = std::size_t(std::lower_bound(folded_starts.begin(), folded_starts.end(), at) - folded_starts.begin());
  const std::size_t l = char_starts(q).size() - 1;
  const auto text_starts = char_starts(text);
  // Equal character counts are taken to mean that the same index points to the same character in
  // both texts. Otherwise the snippet is cut from the folded text, where the match position is
  // certain to fit.
  const bool use_text = text_starts.size() == folded_starts.size();
  const std::string_view source = use_text ? text : folded;
  const auto& starts = use_text ? text_starts : folded_starts;
  const std::size_t total = starts.size() - 1;
  // With a match at character 80, 5 long, in a text of 300, the window is 30 to 155 and gets an
  // ellipsis on both sides. At character 50 or less it starts at 0, and the test keeps the
  // unsigned subtraction from wrapping.
  const std::size_t from = p > kSnippetBefore ? p - kSnippetBefore : 0;
  const std::size_t to = std::min(total, p + l + kSnippetAfter);
  std::string out;
  if (p > kSnippetBefore) out += "…";
  out += squeeze(source.substr(starts[from], starts[to] - starts[from]));
  if (p + l + kSnippetAfter < total) out += "…";
  return out;
}

Result<std::vector<FindHit>> knowledge_find_run(KnowledgeService& svc, std::string_view query) {
  const std::string q = util::fold(util::trim(query));
  // An empty query would be found at position 0 of every text, so it stops here, before the
  // database is read.
  if (q.empty()) return std::vector<FindHit>{};
  CV_TRY(docs, db::db_documents_list(*svc.db));
  // Loads all chunk texts at once, so the loop below needs no query per document for them.
  CV_TRY(texts, db::with_db(*svc.db, [](db::Connection& conn) { return knowledge_chunk_texts(conn); }));
  std::vector<FindHit> hits;
  for (const auto& doc : docs) {
    bool in_name = holds(util::fold(doc.name), q);
    for (std::size_t i = 0; !in_name && i < doc.tags.size(); ++i) in_name = holds(util::fold(doc.tags[i]), q);
    if (in_name) {
      hits.push_back({doc.id, true, std::nullopt});
      continue;
    }
    std::string text;
    if (doc.kind == DocKind::md) {
      // Markdown documents are searched in their own text, not in their chunks. A failed read
      // counts as empty text and so gives no hit, without failing the whole search.
      text = doc_read_text(svc, doc).value_or(std::string());
    } else if (auto it = texts.find(doc.id); it != texts.end()) {
      text = it->second;
    }
    const std::string folded = util::fold(text);
    const auto at = folded.find(q);
    if (at == std::string::npos) continue;
    hits.push_back({doc.id, false, find_snippet(text, folded, at, q)});
  }
  return hits;
}

}  // namespace corvane::knowledge
