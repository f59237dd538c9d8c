#pragma once
// A thin RAII layer over SQLite's C interface: one connection, prepared
// statements with a small cache, bound parameters, and column readers with
// strict types. Every failure comes back as an AppError: a query that had to
// yield a row and yielded none is `not_found`, everything else `db` with the
// library's text.
#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace corvane::db {

// The error record of a failed SQLite call: `db` with the library's text.
AppError error_from_sqlite(sqlite3* handle, int rc);
AppError error_from_text(std::string_view text);

// Strict UTF-8 check: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text);

class Connection;

// One row of a running statement. Columns are read by position, counting
// from 0; a value of another SQLite type than the field asks for is an error.
class Row {
 public:
  // The column count is read once per row: every reader checks its index
  // against it.
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt), columns_(sqlite3_column_count(stmt)) {}

  int column_count() const { return columns_; }
  bool is_null(int i) const;

  Result<std::string> text(int i) const;
  // The same without a copy: valid until the statement steps or resets.
  Result<std::string_view> text_view(int i) const;
  Result<std::optional<std::string>> opt_text(int i) const;
  Result<std::int64_t> integer(int i) const;
  Result<std::optional<std::int64_t>> opt_integer(int i) const;
  Result<std::uint64_t> count(int i) const;                   // an integer from 0 up
  Result<std::uint32_t> position(int i) const;                // 0 .. 4294967295
  Result<std::optional<std::uint32_t>> opt_position(int i) const;
  Result<bool> flag(int i) const;                             // any integer; non-zero = true
  Result<double> real(int i) const;                           // a real (an integer widens)
  Result<std::optional<double>> opt_real(int i) const;
  Result<std::vector<std::uint8_t>> bytes(int i) const;

 private:
  Status check_index(int i) const {
    if (static_cast<unsigned>(i) < static_cast<unsigned>(columns_)) [[likely]]
      return {};
    return index_error(i);
  }
  AppError index_error(int i) const;
  AppError type_error(int i, std::string_view wanted) const;
  sqlite3_stmt* stmt_;
  int columns_;
};

// A prepared statement. Taken from the connection's cache and handed back
// (reset, bindings cleared) when it goes out of scope.
class Statement {
 public:
  Statement() = default;
  Statement(Connection* conn, sqlite3_stmt* stmt, std::string sql);
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1 as in the SQL (?1, ?2, ...).
  Status bind(int i, std::nullptr_t);
  Status bind(int i, std::int64_t v);
  Status bind(int i, int v) { return bind(i, static_cast<std::int64_t>(v)); }
  Status bind(int i, double v);
  Status bind(int i, std::string_view v);
  Status bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  Status bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Status bind_blob(int i, const void* data, std::size_t size);
  template <typename T>
  Status bind(int i, const std::optional<T>& v) {
    if (!v) return bind(i, nullptr);
    return bind(i, *v);
  }
  // Binds each argument in order from ?1.
  template <typename... Args>
  Status bind_all(Args&&... args) {
    int i = 0;
    Status st;
    ((st.ok() ? (void)(st = bind(++i, std::forward<Args>(args))) : void()), ...);
    return st;
  }

  // Steps once: true when a row is ready (read it with row()), false when done.
  Result<bool> step();
  Row row() const { return Row(stmt_); }
  // Runs to completion, ignoring rows; returns the number of changed rows.
  Result<std::int64_t> execute();

  sqlite3_stmt* raw() const { return stmt_; }
  void reset();

 private:
  Connection* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;
};

// The database connection. Not thread-safe by itself: the application keeps
// it behind the database lock.
class Connection {
 public:
  static constexpr int kOpenFlags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  static constexpr std::size_t kStatementCacheSize = 16;

  static Result<Connection> open(const std::string& path, int flags = kOpenFlags);

  Connection() = default;
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* raw() const { return db_; }
  bool is_open() const { return db_ != nullptr; }
  void close();

  // Prepares one statement (from the cache when the same text was used).
  Result<Statement> prepare(std::string_view sql);
  // Runs a batch of statements separated by semicolons.
  Status execute_batch(std::string_view sql);
  // Runs one statement with its parameters; returns the changed rows.
  template <typename... Args>
  Result<std::int64_t> execute(std::string_view sql, Args&&... args) {
    CV_TRY(st, prepare(sql));
    CV_CHECK(st.bind_all(std::forward<Args>(args)...));
    return st.execute();
  }
  // Runs a query that must yield a row and reads the first one.
  template <typename F, typename... Args>
  auto query_row(std::string_view sql, F&& read, Args&&... args)
      -> std::invoke_result_t<F, const Row&>;
  // A single integer from a query that must yield a row (counts, pragmas).
  template <typename... Args>
  Result<std::int64_t> query_int(std::string_view sql, Args&&... args) {
    return query_row(sql, [](const Row& r) { return r.integer(0); }, std::forward<Args>(args)...);
  }

  bool in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }
  std::int64_t changes() const { return db_ ? sqlite3_changes64(db_) : 0; }
  AppError last_error(int rc) const { return error_from_sqlite(db_, rc); }

 private:
  friend class Statement;
  explicit Connection(sqlite3* db) : db_(db) {}
  void give_back(std::string sql, sqlite3_stmt* stmt);
  void clear_cache();

  sqlite3* db_ = nullptr;
  // Idle prepared statements, most recently used first.
  std::list<std::pair<std::string, sqlite3_stmt*>> cache_;
};

// --- templates -------------------------------------------------------------

namespace detail {
template <typename R>
struct ResultValue;
template <typename T>
struct ResultValue<Result<T>> {
  using type = T;
};
}  // namespace detail

template <typename F, typename... Args>
auto Connection::query_row(std::string_view sql, F&& read, Args&&... args)
    -> std::invoke_result_t<F, const Row&> {
  CV_TRY(st, prepare(sql));
  CV_CHECK(st.bind_all(std::forward<Args>(args)...));
  CV_TRY(has_row, st.step());
  if (!has_row) return app_error_db_no_rows();
  return read(st.row());
}

// Reads every row of a prepared statement with `read` (a function of a Row
// returning Result<T>); stops at the first row that fails.
template <typename F>
auto collect_rows(Statement& st, F&& read)
    -> Result<std::vector<typename detail::ResultValue<std::invoke_result_t<F, const Row&>>::type>> {
  using T = typename detail::ResultValue<std::invoke_result_t<F, const Row&>>::type;
  std::vector<T> out;
  for (;;) {
    CV_TRY(has_row, st.step());
    if (!has_row) break;
    CV_TRY(item, read(st.row()));
    out.push_back(std::move(item));
  }
  return out;
}

// Prepares, binds and collects in one call.
template <typename F, typename... Args>
auto query_rows(Connection& conn, std::string_view sql, F&& read, Args&&... args)
    -> decltype(collect_rows(std::declval<Statement&>(), read)) {
  CV_TRY(st, conn.prepare(sql));
  CV_CHECK(st.bind_all(std::forward<Args>(args)...));
  return collect_rows(st, read);
}

}  // namespace corvane::db
