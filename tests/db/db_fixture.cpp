#include "db_fixture.hpp"

#include <atomic>
#include <cctype>
#include <sstream>

#include <unistd.h>

#include "db/functions.hpp"

namespace corvane::db::testing {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  path_ = std::filesystem::temp_directory_path() /
          ("corvane-db-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // The process id separates test processes and the counter separates folders within one. A reused
  // id can still meet a folder left by an earlier process, so it is cleared first.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error code doesn't throw when removal fails; an exception leaving a
  // destructor would end the program.
  std::filesystem::remove_all(path_, ec);
}

void exec(Connection& conn, const std::string& sql) {
  auto st = conn.execute_batch(sql);
  // ASSERT_TRUE returns from this helper only: the calling test is marked failed but goes on.
  ASSERT_TRUE(st.ok()) << st.error().text() << "\n" << sql;
}

// Steps once and reports problems in the returned text, so a failed comparison shows the SQLite
// message. A stored text 'NULL' can't be told from a real NULL.
std::string scalar(Connection& conn, const std::string& sql) {
  auto st = conn.prepare(sql);
  if (!st) return "ERROR: " + st.error().text();
  auto has = st->step();
  if (!has) return "ERROR: " + has.error().text();
  if (!*has) return "NO ROW";
  sqlite3_stmt* s = st->raw();
  if (sqlite3_column_type(s, 0) == SQLITE_NULL) return "NULL";
  // The text belongs to the statement; the returned string copies it before `st` is destroyed.
  return reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
}

Connection open_plain(const std::string& path) {
  auto conn = Connection::open(path);
  EXPECT_TRUE(conn.ok());
  // Files built here are scratch: skip the syncs that make every commit slow.
  (void)conn->execute_batch("PRAGMA synchronous = OFF");
  auto reg = db_register_functions(*conn);
  EXPECT_TRUE(reg.ok());
  return std::move(conn).value();
}

namespace {

// A space is written only when another character follows, so both ends come out trimmed: "  a \n b
// " gives "a b".
std::string squeeze(const std::string& s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

}  // namespace

// String literals are skipped while scanning; parentheses are balanced.
std::vector<std::string> checks_of(const std::string& sql) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] == '\'') {
      // A doubled quote needs no special case: 'it''s' is skipped as two literals standing side by
      // side.
      i = sql.find('\'', i + 1);
      if (i == std::string::npos) break;
      continue;
    }
    if (sql.compare(i, 5, "CHECK") != 0) continue;
    std::size_t open = sql.find('(', i);
    int depth = 0;
    std::size_t j = open;
    for (; j < sql.size(); ++j) {
      if (sql[j] == '\'') {
        j = sql.find('\'', j + 1);
        continue;
      }
      if (sql[j] == '(') ++depth;
      // For CHECK (a IN (1, 2)) the depth goes 1, 2, 1, 0, and the clause ends at the second
      // closing parenthesis.
      if (sql[j] == ')' && --depth == 0) break;
    }
    out.push_back(squeeze(sql.substr(open, j - open + 1)));
    // Scanning resumes at the closing parenthesis, so nothing inside a clause is taken for another
    // one.
    i = j;
  }
  return out;
}

namespace {

std::vector<std::vector<std::string>> rows(Connection& conn, const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  auto st = conn.prepare(sql);
  EXPECT_TRUE(st.ok()) << sql;
  if (!st) return out;
  for (;;) {
    auto has = st->step();
    EXPECT_TRUE(has.ok());
    if (!has || !*has) break;
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(st->raw()); ++i) {
      auto* t = sqlite3_column_text(st->raw(), i);
      row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

std::string schema_dump(Connection& conn) {
  std::ostringstream out;
  for (auto& t : rows(conn, "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                            "ORDER BY name")) {
    const std::string& table = t[0];
    out << "table " << table << "\n";
    if (rows(conn, "SELECT wr FROM pragma_table_list('" + table + "') WHERE schema = 'main'").at(0).at(0) == "1")
      out << "  without rowid\n";
    for (auto& c : rows(conn, "SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_xinfo('" +
                                  table + "') ORDER BY cid"))
      out << "  column " << c[0] << " " << c[1] << " " << c[2] << (c[3] == "1" ? " NOT NULL" : "")
          << (c[4] != "NULL" ? " DEFAULT " + c[4] : "") << (c[5] != "0" ? " pk" + c[5] : "") << "\n";
    for (auto& check : checks_of(t[1])) out << "  check " << check << "\n";
    for (auto& f : rows(conn, "SELECT \"from\", \"table\", \"to\", on_update, on_delete FROM pragma_foreign_key_list('" +
                                  table + "') ORDER BY id, seq"))
      out << "  foreign key " << f[0] << " -> " << f[1] << "(" << f[2] << ") on update " << f[3] << " on delete "
          << f[4] << "\n";
    for (auto& ix : rows(conn, "SELECT name, \"unique\", origin, partial FROM pragma_index_list('" + table +
                                   "') ORDER BY name")) {
      std::string keys;
      // `key = 1` leaves out the columns SQLite appends to an index itself, such as the rowid.
      for (auto& k : rows(conn, "SELECT name, \"desc\" FROM pragma_index_xinfo('" + ix[0] +
                                    "') WHERE key = 1 ORDER BY seqno")) {
        if (!keys.empty()) keys += ", ";
        keys += k[0] + (k[1] == "1" ? " DESC" : "");
      }
      // Only indexes made by CREATE INDEX (origin c) show their name; those behind UNIQUE and
      // PRIMARY KEY have generated names, so their origin stands in.
      std::string name = ix[2] == "c" ? ix[0] : "(" + ix[2] + ")";
      out << "  index " << name << (ix[1] == "1" ? " unique" : "") << " (" << keys << ")\n";
    }
  }
  for (auto& tr : rows(conn, "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name"))
    out << "trigger " << tr[0] << " on " << tr[1] << ": " << squeeze(tr[2]) << "\n";
  return out.str();
}

}  // namespace corvane::db::testing
