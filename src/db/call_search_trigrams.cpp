#include "db/call_search_trigrams.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "db/functions.hpp"
#include "db/migrations.hpp"
#include "db/open.hpp"
#include "db/row_query.hpp"
#include "base/log.hpp"

namespace corvane::db {

namespace {

// The virtual table and the tables FTS5 keeps for it.
constexpr std::array<std::string_view, 4> kTables = {"call_search_trigrams", "call_search_trigrams_data",
                                                     "call_search_trigrams_idx", "call_search_trigrams_config"};

// Enough trigrams to narrow a search to its matches; more would only cost
// reading their lists.
constexpr std::size_t kMaxTerms = 12;

constexpr const char* kRebuild = "INSERT INTO call_search_trigrams (call_search_trigrams) VALUES ('rebuild');\n";

// The byte offset where each character of `s` starts, and its length at the
// end; none when `s` is not valid UTF-8 or holds a NUL.
std::optional<std::vector<std::size_t>> char_starts(std::string_view s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (b == 0 || len == 0 || i + len > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return std::nullopt;
    starts.push_back(i);
    i += len;
  }
  starts.push_back(s.size());
  return starts;
}

// A text that holds `literal` holds each of its trigrams: the trigrams side
// by side from its start and the last one, so that every character is in
// one of them, each as an FTS5 string ('"' doubled).
std::optional<std::string> trigram_expression(std::string_view literal) {
  auto starts = char_starts(literal);
  if (!starts || starts->size() < 4) return std::nullopt;
  const std::size_t chars = starts->size() - 1;
  std::vector<std::size_t> at;
  for (std::size_t c = 0; c + 3 <= chars && at.size() < kMaxTerms; c += 3) at.push_back(c);
  if (at.back() != chars - 3) at.push_back(chars - 3);
  std::vector<std::string_view> seen;
  std::string out;
  for (std::size_t c : at) {
    const std::string_view t = literal.substr((*starts)[c], (*starts)[c + 3] - (*starts)[c]);
    if (std::find(seen.begin(), seen.end(), t) != seen.end()) continue;
    seen.push_back(t);
    if (!out.empty()) out += " AND ";
    out += '"';
    for (char ch : t) {
      if (ch == '"') out += '"';
      out += ch;
    }
    out += '"';
  }
  return out;
}

Status in_write_transaction_logged(Connection& conn, const char* warning, const std::string& sql) {
  log::warn("db", "{}", warning);
  return db_batch_in_write_transaction(conn, sql);
}

}  // namespace

const std::vector<std::string_view>& call_search_trigrams_triggers() {
  static const std::vector<std::string_view> names = {"call_search_trigrams_insert", "call_search_trigrams_delete",
                                                      "call_search_trigrams_update"};
  return names;
}

std::string call_search_trigrams_schema() {
  return std::string(R"(CREATE VIRTUAL TABLE call_search_trigrams USING fts5(folded, content = 'call_search_texts',
  content_rowid = 'id', tokenize = 'trigram', detail = 'none', columnsize = 0);
CREATE TRIGGER call_search_trigrams_insert AFTER INSERT ON call_search_texts BEGIN
  INSERT INTO call_search_trigrams (rowid, folded) VALUES (NEW.id, NEW.folded);
END;
CREATE TRIGGER call_search_trigrams_delete AFTER DELETE ON call_search_texts BEGIN
  INSERT INTO call_search_trigrams (call_search_trigrams, rowid, folded) VALUES ('delete', OLD.id, OLD.folded);
END;
CREATE TRIGGER call_search_trigrams_update AFTER UPDATE OF id, folded ON call_search_texts BEGIN
  INSERT INTO call_search_trigrams (call_search_trigrams, rowid, folded) VALUES ('delete', OLD.id, OLD.folded);
  INSERT INTO call_search_trigrams (rowid, folded) VALUES (NEW.id, NEW.folded);
END;
)") + kRebuild;
}

Status call_search_trigrams_rebuild(Connection& conn) {
  CV_TRY(present, conn.query_int("SELECT COUNT(*) FROM sqlite_master WHERE name = 'call_search_trigrams'"));
  if (present == 0) return {};
  return conn.execute_batch(kRebuild);
}

std::optional<std::string> call_search_trigrams_match(std::string_view text) {
  std::string folded;
  if (!ro_fold_into(text, folded)) return std::nullopt;
  // The search's matcher ignores the case of ASCII letters (LIKE's rule);
  // the table's trigrams ignore case too.
  for (char& ch : folded)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  return trigram_expression(folded);
}

Status call_search_trigrams_check(Connection& conn) {
  CV_TRY(version, conn.query_int("PRAGMA user_version"));
  // A file of a newer program is left to it.
  if (version < kCallSearchTrigramsVersion || version > kSchemaVersion) return {};
  std::string names;
  for (auto t : kTables) names += fmt::format("{}'{}'", names.empty() ? "" : ", ", t);
  for (auto t : call_search_trigrams_triggers()) names += fmt::format(", '{}'", t);
  CV_TRY(found, conn.query_int(fmt::format("SELECT COUNT(*) FROM sqlite_master WHERE name IN ({})", names)));
  if (found != static_cast<std::int64_t>(kTables.size() + call_search_trigrams_triggers().size())) {
    std::string drop;
    for (auto t : call_search_trigrams_triggers()) drop += fmt::format("DROP TRIGGER IF EXISTS {};\n", t);
    // The virtual table takes its own tables with it; any left without it go too.
    for (auto t : kTables) drop += fmt::format("DROP TABLE IF EXISTS {};\n", t);
    drop += "DROP TABLE IF EXISTS call_search_trigrams_docsize;\nDROP TABLE IF EXISTS call_search_trigrams_content;\n";
    return in_write_transaction_logged(conn, "db: trigramele căutării apelurilor lipsesc; se refac",
                                       drop + call_search_trigrams_schema());
  }
  // The newest text the table should hold answers whether it was emptied.
  std::optional<std::pair<std::int64_t, std::string>> newest;
  CV_CHECK(for_each_row(conn,
                        "SELECT id, folded FROM call_search_texts WHERE kind = 0 AND length(folded) >= 3 ORDER BY id "
                        "DESC LIMIT 1",
                        {}, [&](const Row& r) -> Status {
                          CV_TRY(id, r.integer(0));
                          CV_TRY(folded, r.text(1));
                          newest.emplace(id, std::move(folded));
                          return {};
                        }));
  if (!newest) return {};
  const auto match = trigram_expression(newest->second);
  if (!match) return {};
  CV_TRY(held, conn.query_int("SELECT EXISTS (SELECT 1 FROM call_search_trigrams WHERE call_search_trigrams MATCH "
                              "?1 AND rowid = ?2)",
                              *match, newest->first));
  if (held != 0) return {};
  return in_write_transaction_logged(conn, "db: trigramele căutării apelurilor sunt goale; se refac", kRebuild);
}

}  // namespace corvane::db
