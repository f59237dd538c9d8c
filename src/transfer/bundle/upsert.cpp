#include "transfer/bundle/upsert.hpp"

#include <algorithm>
#include <variant>

#include "db/row_query.hpp"

namespace corvane::transfer {

namespace texts {
CORVANE_TEXT(kImportIntoFailed, "transfer.upsert.failed", "Importul în „{}” a eșuat: {}",
             "Importing into “{}” failed: {}", "L'importazione in «{}» non è riuscita: {}",
             "La importación en «{}» ha fallado: {}");
}  // namespace texts

namespace {

AppError upsert_error(db::Connection& conn, std::string_view table) {
  return app_error_with_message(codes::db, i18n::tr(texts::kImportIntoFailed, table, sqlite3_errmsg(conn.raw())));
}

Status bind_value(db::Statement& st, int i, const db::SqlValue& v) {
  return std::visit(
      [&](const auto& x) -> Status {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, db::SqlNull>) {
          return st.bind(i, nullptr);
        } else if constexpr (std::is_same_v<T, db::SqlBlob>) {
          return st.bind_blob(i, x.data(), x.size());
        } else {
          return st.bind(i, x);
        }
      },
      v);
}

}  // namespace

std::vector<std::string_view> bundle_conflict_key(std::string_view table) {
  if (table == "chunks") return {"doc_id", "idx"};
  if (table == "call_turns") return {"call_id", "idx"};
  if (table == "after_call_runs") return {"call_id", "run"};
  if (table == "after_call_rounds" || table == "after_call_steps") return {"call_id", "run", "idx"};
  return {"id"};
}

Status bundle_row_upsert(db::Connection& conn, std::string_view table, const std::vector<std::string>& columns,
                         const BundleRow& row) {
  if (!row.is_object()) return {};
  std::vector<const std::string*> chosen;
  for (const auto& c : columns) {
    if (row.contains(c)) chosen.push_back(&c);
  }
  if (chosen.empty()) return {};
  const auto key = bundle_conflict_key(table);
  std::string list, marks, sets, keys;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const std::string& c = *chosen[i];
    if (i) {
      list += ", ";
      marks += ", ";
    }
    list += "\"" + c + "\"";
    marks += "?" + std::to_string(i + 1);
    if (std::find(key.begin(), key.end(), c) == key.end()) {
      if (!sets.empty()) sets += ", ";
      sets += "\"" + c + "\" = excluded.\"" + c + "\"";
    }
  }
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i) keys += ", ";
    keys += key[i];
  }
  std::vector<db::SqlValue> values;
  values.reserve(chosen.size());
  for (const auto* c : chosen) {
    CV_TRY(v, json_to_sql_value(row.at(*c)));
    values.push_back(std::move(v));
  }
  const std::string sql = "INSERT INTO \"" + std::string(table) + "\" (" + list + ") VALUES (" + marks +
                          ") ON CONFLICT(" + keys + ") DO " + (sets.empty() ? "NOTHING" : "UPDATE SET " + sets);
  // The connection keeps the prepared statement, so the rows of a table
  // that carry the same columns reuse it.
  auto st = conn.prepare(sql);
  if (!st) return upsert_error(conn, table);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!bind_value(*st, static_cast<int>(i + 1), values[i])) return upsert_error(conn, table);
  }
  if (!st->execute()) return upsert_error(conn, table);
  return {};
}

}  // namespace corvane::transfer
