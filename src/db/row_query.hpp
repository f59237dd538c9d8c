#pragma once
// Row-query runners shared by the stores: positional binding with a strict
// placeholder count, one-row queries that tell "no row" apart from every
// other failure, and list queries that bind and then step row by row.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/sqlite.hpp"

namespace corvane::db {

struct SqlNull {
  bool operator==(const SqlNull&) const = default;
};
using SqlBlob = std::vector<std::uint8_t>;
// One parameter value: null, 64-bit integer, double, text or blob.
using SqlValue = std::variant<SqlNull, std::int64_t, double, std::string, SqlBlob>;
using SqlParams = std::vector<SqlValue>;

// "parameter count mismatch: {given} given, {expected} expected".
AppError sql_param_count_error(std::size_t given, std::size_t expected);

// Binds the values at positions 1, 2, ...; the number of positions reached
// must equal the statement's placeholder count.
Status sqlite_bind_all(Statement& st, const SqlParams& params);
Status sqlite_bind_all(Statement& st);                          // no parameters
Status sqlite_bind_all(Statement& st, std::string_view text);   // one text
Status sqlite_bind_all(Statement& st, std::int64_t value);      // one integer

// Binds, steps once and hands the first row to `read`. An empty result is
// the no-row error (app_error_db_no_rows). The statement is reset on return.
template <typename F, typename P>
auto sql_query_row(Statement& st, const P& params, F&& read) -> std::invoke_result_t<F, const Row&> {
  struct ResetOnExit {
    Statement& s;
    ~ResetOnExit() { s.reset(); }
  } reset_on_exit{st};
  CV_CHECK(sqlite_bind_all(st, params));
  CV_TRY(has_row, st.step());
  if (!has_row) return app_error_db_no_rows();
  return read(st.row());
}
template <typename F>
auto sql_query_row(Statement& st, F&& read) -> std::invoke_result_t<F, const Row&> {
  return sql_query_row(st, SqlParams{}, std::forward<F>(read));
}

// Prepares `sql` and runs it as a one-row query.
template <typename F, typename P>
auto query_one(Connection& conn, std::string_view sql, const P& params, F&& read)
    -> std::invoke_result_t<F, const Row&> {
  CV_TRY(st, conn.prepare(sql));
  return sql_query_row(st, params, std::forward<F>(read));
}

// A count (an integer from 0 up) of a one-row aggregate.
Result<std::uint64_t> query_count(Connection& conn, std::string_view sql, const SqlParams& params);
// Executes a statement with its parameters; returns the number of changed rows.
Result<std::int64_t> execute_params(Connection& conn, std::string_view sql, const SqlParams& params);

// Prepares, binds and calls `each(row)` (returning Status) for every row.
template <typename F>
Status for_each_row(Connection& conn, std::string_view sql, const SqlParams& params, F&& each) {
  CV_TRY(st, conn.prepare(sql));
  CV_CHECK(sqlite_bind_all(st, params));
  for (;;) {
    CV_TRY(has_row, st.step());
    if (!has_row) return {};
    if (Status s = each(st.row()); !s) {
      st.reset();
      return s;
    }
  }
}

// A compact JSON array of strings (for json_each parameters).
std::string json_string_list(const std::vector<std::string>& items);

}  // namespace corvane::db
