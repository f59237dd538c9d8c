/*
 * Turns bundle rows into INSERT ... ON CONFLICT statements for one live table. The
 * BundleTableWriter constructor pairs each column with its bundle member and settles the conflict
 * key. For each row, write marks the columns it carries, statement_for finds or prepares the
 * matching statement, and bind fills the parameters in the same column order. Values are bound
 * without copying, so the row and the decoded blobs must stay put until the statement has run.
 */
#include "transfer/bundle/upsert.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "db/row_query.hpp"
#include "transfer/bundle/lookups.hpp"
#include "util/base64.hpp"

namespace corvane::transfer {

namespace texts {
CORVANE_TEXT(kImportIntoFailed, "transfer.upsert.failed", "Importul în „{}” a eșuat: {}",
             "Importing into “{}” failed: {}", "L'importazione in «{}» non è riuscita: {}",
             "La importación en «{}» ha fallado: {}");
}  // namespace texts

namespace {

// Reads the connection's latest message, so call it before anything else uses that connection.
AppError upsert_error(db::Connection& conn, std::string_view table) {
  return app_error_with_message(codes::db, i18n::tr(texts::kImportIntoFailed, table, sqlite3_errmsg(conn.raw())));
}

}  // namespace

// The names must match a primary key or unique index, or SQLite refuses the ON CONFLICT clause.
// Tables not listed fall back to id.
std::vector<std::string_view> bundle_conflict_key(std::string_view table) {
  if (table == "chunks") return {"doc_id", "idx"};
  if (table == "call_turns") return {"call_id", "idx"};
  if (table == "after_call_runs") return {"call_id", "run"};
  if (table == "after_call_rounds" || table == "after_call_steps") return {"call_id", "run", "idx"};
  return {"id"};
}

// carried_ and blobs_ are sized from columns_, not from the moved-from parameter; this works
// because the class declares columns_ before them.
BundleTableWriter::BundleTableWriter(db::Connection& conn, std::string_view table, std::vector<std::string> columns)
    : conn_(conn),
      table_(table),
      columns_(std::move(columns)),
      key_(bundle_conflict_key(table)),
      carried_(columns_.size()),
      blobs_(columns_.size()) {
  // A row's values are found under the bundle's members; the conflict key
  // names the table's own columns.
  for (const auto& c : columns_) {
    const BundleColumn* mapped = bundle_column_of(table_, c);
    members_.push_back(mapped ? std::string(mapped->member) : c);
    if (mapped) std::replace(key_.begin(), key_.end(), mapped->member, mapped->column);
  }
}

// The position of a column among the carried ones is its parameter number. With columns id, a, b,
// none of them mapped, and a row lacking a, the lists become ("id", "b") and (?1, ?2), ending in
// ON CONFLICT(id) DO UPDATE SET "b" = excluded."b". The returned pointer points into prepared_, so
// it holds only until another statement is added.
Result<db::Statement*> BundleTableWriter::statement_for(const std::vector<bool>& carried) {
  for (auto& p : prepared_) {
    if (p.carried == carried) return &p.st;
  }
  std::string list, marks, sets;
  int n = 0;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (!carried[i]) continue;
    const std::string& c = columns_[i];
    if (n++) {
      list += ", ";
      marks += ", ";
    }
    list += "\"" + c + "\"";
    const std::string mark = "?" + std::to_string(n);
    const BundleColumn* mapped = bundle_column_of(table_, c);
    // A mapped column wraps its parameter in the SQL pattern from its load field; excluded then
    // refers to the wrapped result, so insert and update store the same value.
    marks += mapped ? fmt::format(fmt::runtime(mapped->load), mark) : mark;
    // Key columns are left out of the update, as they already match. A row carrying nothing else
    // leaves sets empty and gets DO NOTHING.
    if (std::find(key_.begin(), key_.end(), c) == key_.end()) {
      if (!sets.empty()) sets += ", ";
      sets += "\"" + c + "\" = excluded.\"" + c + "\"";
    }
  }
  std::string keys;
  for (std::size_t i = 0; i < key_.size(); ++i) {
    if (i) keys += ", ";
    keys += key_[i];
  }
  const std::string sql = "INSERT INTO \"" + table_ + "\" (" + list + ") VALUES (" + marks + ") ON CONFLICT(" +
                          keys + ") DO " + (sets.empty() ? "NOTHING" : "UPDATE SET " + sets);
  auto st = conn_.prepare(sql);
  if (!st) return upsert_error(conn_, table_);
  prepared_.push_back(Prepared{carried, std::move(st).value()});
  return &prepared_.back().st;
}

// The row's value bound in place (the row outlives the statement's run);
// anything json_to_sql_value refuses keeps that function's error.
Status BundleTableWriter::bind(sqlite3_stmt* st, int i, const json::Value& v, std::string& blob) {
  int rc = SQLITE_OK;
  switch (v.type()) {
    case json::Value::value_t::null:
      rc = sqlite3_bind_null(st, i);
      break;
    case json::Value::value_t::boolean:
      rc = sqlite3_bind_int64(st, i, v.get<bool>() ? 1 : 0);
      break;
    case json::Value::value_t::number_integer:
      rc = sqlite3_bind_int64(st, i, v.get<std::int64_t>());
      break;
    case json::Value::value_t::number_float:
      rc = sqlite3_bind_double(st, i, v.get<double>());
      break;
    case json::Value::value_t::string: {
      const auto& text = v.get_ref<const std::string&>();
      rc = sqlite3_bind_text64(st, i, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
      break;
    }
    case json::Value::value_t::object: {
      auto it = v.find("$blob");
      std::optional<std::string> bytes;
      if (it != v.end() && it->is_string()) bytes = util::base64_decode(it->get_ref<const std::string&>());
      // Without a decodable $blob string, json_to_sql_value is asked for its own error; should it
      // accept the value, the row is still refused.
      if (!bytes) {
        CV_TRY(refused, json_to_sql_value(v));
        (void)refused;
        return upsert_error(conn_, table_);
      }
      // Kept in the column's own slot of blobs_, because SQLITE_STATIC makes SQLite read these
      // bytes when the statement runs.
      blob = std::move(*bytes);
      // A null pointer would bind NULL; a non-null one with length 0 keeps an empty blob.
      rc = sqlite3_bind_blob64(st, i, blob.empty() ? "" : blob.data(), blob.size(), SQLITE_STATIC);
      break;
    }
    // Unsigned numbers have a JSON type of their own and land here, along with arrays.
    default: {
      CV_TRY(value, json_to_sql_value(v));
      rc = std::holds_alternative<std::int64_t>(value)
               ? sqlite3_bind_int64(st, i, std::get<std::int64_t>(value))
               : std::holds_alternative<double>(value) ? sqlite3_bind_double(st, i, std::get<double>(value))
                                                       : SQLITE_MISMATCH;
    }
  }
  if (rc != SQLITE_OK) return upsert_error(conn_, table_);
  return {};
}

Status BundleTableWriter::write(const BundleRow& row) {
  if (!row.is_object()) return {};
  bool any = false;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    carried_[i] = row.contains(members_[i]);
    any = any || carried_[i];
  }
  // With no column carried, the INSERT would have an empty column list, which is a syntax error.
  if (!any) return {};
  CV_TRY(st, statement_for(carried_));
  int n = 0;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (!carried_[i]) continue;
    // n counts carried columns only, matching the numbering in statement_for. Every parameter is
    // bound anew for each row, so nothing from an earlier row is run again.
    CV_CHECK(bind(st->raw(), ++n, *row.find(members_[i]), blobs_[i]));
  }
  auto done = st->execute();
  // The error text is taken before the reset, while the connection still describes this run.
  Status out = done ? Status{} : Status(upsert_error(conn_, table_));
  st->reset();
  return out;
}

Status bundle_row_upsert(db::Connection& conn, std::string_view table, const std::vector<std::string>& columns,
                         const BundleRow& row) {
  // Prepares a statement on each call; for many rows, keep one BundleTableWriter.
  BundleTableWriter writer(conn, table, columns);
  return writer.write(row);
}

}  // namespace corvane::transfer
