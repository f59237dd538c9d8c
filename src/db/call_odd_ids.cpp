/*
 * Builds the SQL of a side table holding the keys of calls with unusual ids, tells whether a
 * search text can match only such ids, and restores the table when a piece is gone. kOdd in SQL
 * and plain_byte here draw the same line between characters, so they must change together. Row 0
 * is written by the filling, spared by the triggers and looked for by the check.
 */
#include "db/call_odd_ids.hpp"

#include <fmt/format.h>

#include <array>

#include "db/functions.hpp"
#include "db/migrations.hpp"
#include "db/open.hpp"
#include "base/log.hpp"

namespace corvane::db {

namespace {

constexpr std::array<std::string_view, 3> kTriggers = {"call_odd_ids_insert", "call_odd_ids_id", "call_odd_ids_delete"};
// Matches an id with at least one character outside the set: 'a-1' is odd, 'a1' and an empty id
// are not.
constexpr const char* kOdd = "GLOB '*[^0-9A-Za-z]*'";

std::string fill() {
  return fmt::format("DELETE FROM call_odd_ids;\nINSERT INTO call_odd_ids (key) VALUES (0);\n"
                     "INSERT INTO call_odd_ids (key) SELECT key FROM calls WHERE id {} AND key <> 0;\n",
                     kOdd);
}

// Every byte of a multi-byte UTF-8 character falls outside these ranges, so such a character
// counts as odd.
bool plain_byte(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

}  // namespace

std::string call_odd_ids_schema() {
  return fmt::format(R"(CREATE TABLE call_odd_ids (key INTEGER PRIMARY KEY);
CREATE TRIGGER call_odd_ids_insert AFTER INSERT ON calls WHEN NEW.id {0} BEGIN
  INSERT OR IGNORE INTO call_odd_ids (key) VALUES (NEW.key);
END;
CREATE TRIGGER call_odd_ids_id AFTER UPDATE OF id ON calls BEGIN
  DELETE FROM call_odd_ids WHERE key = OLD.key AND key <> 0;
  INSERT OR IGNORE INTO call_odd_ids (key) SELECT NEW.key WHERE NEW.id {0};
END;
CREATE TRIGGER call_odd_ids_delete AFTER DELETE ON calls BEGIN
  DELETE FROM call_odd_ids WHERE key = OLD.key AND key <> 0;
END;
)",
                     kOdd) +
         fill();
}

// A text that can't be folded is tested as it stands, and an empty one gives false.
bool call_search_beyond_plain_ids(std::string_view trimmed_query) {
  std::string folded;
  if (!ro_fold_into(trimmed_query, folded)) folded.assign(trimmed_query);
  for (char ch : folded)
    if (!plain_byte(ch)) return true;
  return false;
}

Status call_odd_ids_check(Connection& conn) {
  CV_TRY(version, conn.query_int("PRAGMA user_version"));
  // A file of a newer program is left to it.
  if (version < kCallOddIdsVersion || version > kSchemaVersion) return {};
  std::string names;
  for (auto t : kTriggers) names += fmt::format(", '{}'", t);
  CV_TRY(found, conn.query_int(fmt::format("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('call_odd_ids'{})", names)));
  // The new schema uses plain CREATE statements, so whatever remains of the four objects has to be
  // dropped first.
  if (found != static_cast<std::int64_t>(1 + kTriggers.size())) {
    log::warn("db", "db: lista apelurilor cu id-uri neobișnuite lipsește; se reface");
    std::string drop;
    for (auto t : kTriggers) drop += fmt::format("DROP TRIGGER IF EXISTS {};\n", t);
    return db_batch_in_write_transaction(conn, drop + "DROP TABLE IF EXISTS call_odd_ids;\n" + call_odd_ids_schema());
  }
  // The marker tells an emptied table from one that is right to list no calls.
  CV_TRY(filled, conn.query_int("SELECT EXISTS (SELECT 1 FROM call_odd_ids WHERE key = 0)"));
  if (filled != 0) return {};
  log::warn("db", "db: lista apelurilor cu id-uri neobișnuite este goală; se reface");
  return db_batch_in_write_transaction(conn, fill());
}

}  // namespace corvane::db
