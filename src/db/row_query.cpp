/*
 * Binds parameter values to prepared statements and insists that as many are given as there are
 * placeholders. Each binding path starts with placeholders(), which rewinds the statement and
 * counts, and then fills positions from 1; the list form sends its values through bind_one.
 * execute_params adds preparing and running, and stops at a failed bind before anything is
 * executed.
 */
#include "db/row_query.hpp"

#include <fmt/format.h>

#include <limits>

#include "json/record.hpp"

namespace corvane::db {

namespace {

// Texts and blobs of this size or more are refused before binding, with SQLite's own "too big"
// code.
constexpr std::size_t kTooBig = 2147483647u;

Status bind_one(Statement& st, int pos, const SqlValue& v) {
  return std::visit(
      [&](const auto& x) -> Status {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, SqlNull>) {
          return st.bind(pos, nullptr);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return st.bind(pos, x);
        } else if constexpr (std::is_same_v<T, double>) {
          return st.bind(pos, x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          if (x.size() >= kTooBig) return error_from_sqlite(nullptr, SQLITE_TOOBIG);
          return st.bind(pos, std::string_view(x));
        } else {
          // Only SqlBlob is left for this branch. A type added to SqlValue would land here too, so
          // it needs a branch of its own above.
          if (x.size() >= kTooBig) return error_from_sqlite(nullptr, SQLITE_TOOBIG);
          return st.bind_blob(pos, x.data(), x.size());
        }
      },
      v);
}

// A statement reused after it ran to its end must be reset before binding.
int placeholders(Statement& st) {
  // The result is ignored because sqlite3_reset repeats the error of the previous run, which says
  // nothing about the next one.
  sqlite3_reset(st.raw());
  return sqlite3_bind_parameter_count(st.raw());
}

}  // namespace

AppError sql_param_count_error(std::size_t given, std::size_t expected) {
  return app_error_db(fmt::format("parameter count mismatch: {} given, {} expected", given, expected));
}

Status sqlite_bind_all(Statement& st, const SqlParams& params) {
  const int count = placeholders(st);
  int pos = 0;
  for (const SqlValue& v : params) {
    // Stops at the first surplus value, so the error counts one too many and not the full list:
    // five values for two placeholders report "3 given, 2 expected".
    if (pos + 1 > count) {
      ++pos;
      break;
    }
    ++pos;
    CV_CHECK(bind_one(st, pos, v));
  }
  if (pos != count) return sql_param_count_error(static_cast<std::size_t>(pos), static_cast<std::size_t>(count));
  return {};
}

Status sqlite_bind_all(Statement& st) { return sqlite_bind_all(st, SqlParams{}); }

Status sqlite_bind_all(Statement& st, std::string_view text) {
  const int count = placeholders(st);
  if (count == 0) return sql_param_count_error(1, 0);
  if (text.size() >= kTooBig) return error_from_sqlite(nullptr, SQLITE_TOOBIG);
  CV_CHECK(st.bind(1, text));
  // Checked after binding, so a failed bind is reported ahead of a count mismatch.
  if (count != 1) return sql_param_count_error(1, static_cast<std::size_t>(count));
  return {};
}

Status sqlite_bind_all(Statement& st, std::int64_t value) {
  const int count = placeholders(st);
  if (count == 0) return sql_param_count_error(1, 0);
  CV_CHECK(st.bind(1, value));
  if (count != 1) return sql_param_count_error(1, static_cast<std::size_t>(count));
  return {};
}

Result<std::uint64_t> query_count(Connection& conn, std::string_view sql, const SqlParams& params) {
  return query_one(conn, sql, params, [](const Row& r) { return r.count(0); });
}

Result<std::int64_t> execute_params(Connection& conn, std::string_view sql, const SqlParams& params) {
  CV_TRY(st, conn.prepare(sql));
  CV_CHECK(sqlite_bind_all(st, params));
  return st.execute();
}

std::string json_string_list(const std::vector<std::string>& items) { return json::to_text(items); }

}  // namespace corvane::db
