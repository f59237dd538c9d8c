/*
 * Turns one database table into JSON rows for a bundle. table_dump_rows asks the database for its
 * columns, builds one SELECT from them, and reads each result by position through column_value.
 * The order comes from table_order_by, so the same data gives the same sequence each time;
 * knowledge folders are then sorted again by folders_parents_first. An SQL error ends the dump and
 * goes back to the caller, with no partial list.
 */
#include "transfer/bundle/dump.hpp"

#include <sqlite3.h>

#include <cmath>
#include <set>

#include "db/row_query.hpp"
#include "transfer/bundle/lookups.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace corvane::transfer {

namespace {

// Table and column names can't be bound as parameters, so they are quoted into the SQL, with an
// inner quote doubled: a"b becomes "a""b".
std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The JSON type follows the type stored in this row, not the one the column was declared with, so
// one column may give numbers in some rows and text in others.
json::Value column_value(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return json::Value(static_cast<std::int64_t>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(st, i);
      // JSON has no infinity or NaN, so such a value is written as null.
      return std::isfinite(d) ? json::Value(d) : json::Value(nullptr);
    }
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      return json::Value(util::utf8_lossy(std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i)))));
    }
    case SQLITE_BLOB: {
      // SQLite gives a null pointer for a blob of length zero, hence the fallback to an empty
      // string. The "$blob" wrapper is what tells binary data from plain text in the JSON.
      const auto* p = static_cast<const char*>(sqlite3_column_blob(st, i));
      auto n = static_cast<std::size_t>(sqlite3_column_bytes(st, i));
      json::Value o = json::Value::object();
      o["$blob"] = util::base64_encode(std::string_view(p ? p : "", n));
      return o;
    }
    default:
      return json::Value(nullptr);
  }
}

// "rowid", or for a table without one (the call turns) its primary key
// columns, the order such a table keeps its rows in.
Result<std::string> table_order_by(db::Connection& conn, std::string_view table) {
  CV_TRY(without_rowid, conn.query_int("SELECT count(*) FROM pragma_table_list WHERE name = ?1 AND wr = 1", table));
  if (without_rowid == 0) return std::string("rowid");
  // pk is the column's place in the primary key, counted from 1, and 0 for a column outside it. A
  // key on (a, b) gives "a", "b" in key order, whatever order the columns have in the table.
  CV_TRY(st, conn.prepare("SELECT name FROM pragma_table_info(?1) WHERE pk > 0 ORDER BY pk"));
  CV_CHECK(st.bind(1, table));
  std::string order;
  for (;;) {
    CV_TRY(has, st.step());
    if (!has) break;
    CV_TRY(name, st.row().text(0));
    if (!order.empty()) order += ", ";
    order += quoted_name(name);
  }
  return order;
}

}  // namespace

Result<std::vector<std::string>> table_column_names(db::Connection& conn, std::string_view table) {
  CV_TRY(st, conn.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid"));
  CV_CHECK(st.bind(1, table));
  std::vector<std::string> names;
  for (;;) {
    CV_TRY(has, st.step());
    if (!has) break;
    CV_TRY(name, st.row().text(0));
    names.push_back(std::move(name));
  }
  return names;
}

Result<std::vector<BundleRow>> table_dump_rows(db::Connection& conn, std::string_view table) {
  CV_TRY(exists, table_exists(conn, table));
  if (!exists) return std::vector<BundleRow>{};
  CV_TRY(columns, table_column_names(conn, table));
  // The chunk id must go before the SELECT is built, because from here on the position in columns
  // is also the position in the result.
  if (table == "chunks") std::erase(columns, std::string("id"));
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) sql += ", ";
    // A mapped column is read through its own SQL expression and stored under its bundle name;
    // renaming the entry in place keeps name and result position together for the loop that fills
    // the rows.
    if (const BundleColumn* mapped = bundle_column_of(table, columns[i])) {
      sql += mapped->dump;
      columns[i] = std::string(mapped->member);
    } else {
      sql += quoted_name(columns[i]);
    }
  }
  CV_TRY(order, table_order_by(conn, table));
  sql += " FROM " + quoted_name(table) + " ORDER BY " + order;
  CV_TRY(st, conn.prepare(sql));
  CV_CHECK(db::sqlite_bind_all(st));
  std::vector<BundleRow> rows;
  for (;;) {
    CV_TRY(has, st.step());
    if (!has) break;
    BundleRow row = json::Value::object();
    for (std::size_t i = 0; i < columns.size(); ++i) row[columns[i]] = column_value(st.raw(), static_cast<int>(i));
    rows.push_back(std::move(row));
  }
  if (table == "knowledge_folders") rows = folders_parents_first(std::move(rows));
  return rows;
}

// Works in passes, one tree level at a time, and keeps the incoming order within a level. For C
// under B, B under A, and A, the first pass places A, the second B and the third C.
std::vector<BundleRow> folders_parents_first(std::vector<BundleRow> rows) {
  std::set<std::string> ids;
  for (const auto& r : rows) {
    auto it = r.find("id");
    if (it != r.end() && it->is_string()) ids.insert(it->get<std::string>());
  }
  std::set<std::string> placed;
  std::vector<BundleRow> out;
  out.reserve(rows.size());
  while (!rows.empty()) {
    std::vector<BundleRow> waiting;
    std::vector<std::string> newly;
    std::size_t before = out.size();
    for (auto& r : rows) {
      auto p = r.find("parent_id");
      // A folder whose parent is not in the list at all counts as a root, otherwise it would wait
      // for a row that never comes.
      bool ready = p == r.end() || !p->is_string() || placed.count(p->get<std::string>()) ||
                   !ids.count(p->get<std::string>());
      if (ready) {
        // The id has to be read before the row is moved out.
        auto id = r.find("id");
        if (id != r.end() && id->is_string()) newly.push_back(id->get<std::string>());
        out.push_back(std::move(r));
      } else {
        waiting.push_back(std::move(r));
      }
    }
    // A pass that places nothing means the rest sit in or under a cycle, such as a folder that is
    // its own parent. They are added as they came, which also ends the loop.
    if (out.size() == before) {
      for (auto& r : waiting) out.push_back(std::move(r));
      break;
    }
    placed.insert(newly.begin(), newly.end());
    rows = std::move(waiting);
  }
  return out;
}

}  // namespace corvane::transfer
