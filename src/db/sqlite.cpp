/*
 * Wraps SQLite connections, statements and rows so that failures become AppError values.
 * Connection::prepare lends out a compiled statement, the caller binds, steps and reads it through
 * Row, and the Statement destructor hands it back to the connection's cache. Statements keep a
 * plain pointer to their Connection, so that object has to outlive them. Row readers check index
 * and type before touching a value, and text is also checked as UTF-8.
 */
#include "db/sqlite.hpp"

#include <fmt/format.h>

#include <cstring>
#include <limits>

namespace corvane::db {

// Call this before anything else uses the handle, since sqlite3_errmsg describes the most recent
// call.
AppError error_from_sqlite(sqlite3* handle, int rc) {
  // The connection's message is the most precise one (it names the
  // constraint, the table or the SQL error); without a handle fall back to
  // the generic text of the result code.
  const char* msg = handle ? sqlite3_errmsg(handle) : nullptr;
  if (!msg || !*msg) msg = sqlite3_errstr(rc);
  return app_error_db(msg ? msg : "unknown error");
}

AppError error_from_text(std::string_view text) { return app_error_db(text); }

// --- Row -------------------------------------------------------------------

namespace {
const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

// Decodes each multi-byte sequence into cp and then checks its range. E2 82 AC starts with cp = 2,
// becomes 0x82 and ends as 0x20AC, which is accepted. Empty text is valid.
bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: most stored text is plain ASCII.
    while (i + 8 <= n) {
      std::uint64_t word;
      // memcpy reads the word without requiring s + i to be aligned.
      std::memcpy(&word, s + i, 8);
      // The mask picks the top bit of all eight bytes; one set bit means a non-ASCII byte, which
      // the code below finds byte by byte.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = s[i];
    if (c < 0x80) { ++i; continue; }
    std::size_t len;
    std::uint32_t cp;
    // Lead bytes C0 and C1 are left out because they could only start overlong forms; a stray
    // continuation byte falls through to the rejection.
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
    else return false;
    // A sequence cut off by the end of the text is invalid, and this test keeps the loop below
    // within bounds.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // The lead byte alone does not rule out every bad value: E0 80 80 decodes to 0, an overlong
    // form, and F4 90 80 80 to 0x110000, above the limit.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

// An index out of range gives false, not an error.
bool Row::is_null(int i) const {
  return i >= 0 && i < column_count() && sqlite3_value_type(sqlite3_column_value(stmt_, i)) == SQLITE_NULL;
}

AppError Row::index_error(int i) const { return error_from_text(fmt::format("Invalid column index: {}", i)); }

AppError Row::type_error(int i, std::string_view wanted) const {
  const char* name = sqlite3_column_name(stmt_, i);
  return error_from_text(fmt::format("Invalid column type {} at index: {}, name: {} (expected {})",
                                     type_name(sqlite3_column_type(stmt_, i)), i, name ? name : "?", wanted));
}

namespace {
// One call into the statement per cell: its type, text and size are then
// read from the value itself, where each column_* call would find the cell
// again. The connection is used behind the database lock, so reading an
// unprotected value is safe.
sqlite3_value* cell(sqlite3_stmt* stmt, int i) { return sqlite3_column_value(stmt, i); }

// The text of a cell whose type was checked.
Result<std::string_view> checked_text(sqlite3_value* v, int i) {
  // The text is fetched before its size because fetching may convert the value, and the size must
  // belong to the converted form. The size also keeps embedded NUL characters in the view.
  const auto* p = sqlite3_value_text(v);
  const int n = sqlite3_value_bytes(v);
  const std::string_view text(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
  if (!valid_utf8(text)) return error_from_text(fmt::format("Invalid UTF-8 text at index: {}", i));
  return text;
}
}  // namespace

// Each reader asks for the cell once: the optional ones test for NULL and
// read the value from the same answer.
Result<std::string_view> Row::text_view(int i) const {
  CV_CHECK(check_index(i));
  sqlite3_value* v = cell(stmt_, i);
  if (sqlite3_value_type(v) != SQLITE_TEXT) return type_error(i, "Text");
  return checked_text(v, i);
}

Result<std::string> Row::text(int i) const {
  CV_TRY(view, text_view(i));
  return std::string(view);
}

Result<std::optional<std::string>> Row::opt_text(int i) const {
  CV_CHECK(check_index(i));
  sqlite3_value* v = cell(stmt_, i);
  const int type = sqlite3_value_type(v);
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return type_error(i, "Text");
  CV_TRY(view, checked_text(v, i));
  return std::optional<std::string>(std::in_place, view);
}

Result<std::int64_t> Row::integer(int i) const {
  CV_CHECK(check_index(i));
  sqlite3_value* v = cell(stmt_, i);
  if (sqlite3_value_type(v) != SQLITE_INTEGER) return type_error(i, "Integer");
  return static_cast<std::int64_t>(sqlite3_value_int64(v));
}

Result<std::optional<std::int64_t>> Row::opt_integer(int i) const {
  CV_CHECK(check_index(i));
  sqlite3_value* v = cell(stmt_, i);
  const int type = sqlite3_value_type(v);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>();
  if (type != SQLITE_INTEGER) return type_error(i, "Integer");
  return std::optional<std::int64_t>(sqlite3_value_int64(v));
}

Result<std::uint64_t> Row::count(int i) const {
  CV_TRY(v, integer(i));
  // SQLite integers are signed, so a negative value has to be refused before the cast would turn
  // it into a huge count.
  if (v < 0) return error_from_text(fmt::format("Integer {} out of range at index {}", v, i));
  return static_cast<std::uint64_t>(v);
}

Result<std::uint32_t> Row::position(int i) const {
  CV_TRY(v, integer(i));
  // Both ends are checked before narrowing: 4294967296 would otherwise wrap to 0.
  if (v < 0 || v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
    return error_from_text(fmt::format("Integer {} out of range at index {}", v, i));
  return static_cast<std::uint32_t>(v);
}

Result<std::optional<std::uint32_t>> Row::opt_position(int i) const {
  CV_CHECK(check_index(i));
  if (sqlite3_value_type(cell(stmt_, i)) == SQLITE_NULL) return std::optional<std::uint32_t>();
  CV_TRY(v, position(i));
  return std::optional<std::uint32_t>(v);
}

// NULL is a type error here, not false, because integer() accepts only integer cells.
Result<bool> Row::flag(int i) const {
  CV_TRY(v, integer(i));
  return v != 0;
}

Result<double> Row::real(int i) const {
  CV_CHECK(check_index(i));
  sqlite3_value* v = cell(stmt_, i);
  const int t = sqlite3_value_type(v);
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return type_error(i, "Real");
  return sqlite3_value_double(v);
}

Result<std::optional<double>> Row::opt_real(int i) const {
  CV_CHECK(check_index(i));
  sqlite3_value* v = cell(stmt_, i);
  const int t = sqlite3_value_type(v);
  if (t == SQLITE_NULL) return std::optional<double>();
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return type_error(i, "Real");
  return std::optional<double>(sqlite3_value_double(v));
}

Result<std::vector<std::uint8_t>> Row::bytes(int i) const {
  CV_CHECK(check_index(i));
  sqlite3_value* v = cell(stmt_, i);
  if (sqlite3_value_type(v) != SQLITE_BLOB) return type_error(i, "Blob");
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_value_blob(v));
  const int n = sqlite3_value_bytes(v);
  // An empty blob has size 0 and gives an empty vector.
  return std::vector<std::uint8_t>(p, p + n);
}

// --- Statement ---------------------------------------------------------------

Statement::Statement(Connection* conn, sqlite3_stmt* stmt, std::string sql)
    : conn_(conn), stmt_(stmt), sql_(std::move(sql)) {}

// The source loses its pointers, so only one of the two objects hands the statement back.
Statement::Statement(Statement&& o) noexcept
    : conn_(std::exchange(o.conn_, nullptr)), stmt_(std::exchange(o.stmt_, nullptr)), sql_(std::move(o.sql_)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    this->~Statement();
    conn_ = std::exchange(o.conn_, nullptr);
    stmt_ = std::exchange(o.stmt_, nullptr);
    sql_ = std::move(o.sql_);
  }
  return *this;
}

// With the connection still open the statement goes back to the cache together with its SQL text,
// which is the cache key. After close() db_ is null and the statement is finalized instead.
Statement::~Statement() {
  if (!stmt_) return;
  if (conn_ && conn_->db_) {
    conn_->give_back(std::move(sql_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

void Statement::reset() {
  if (stmt_) sqlite3_reset(stmt_);
}

Status Statement::bind(int i, std::nullptr_t) {
  int rc = sqlite3_bind_null(stmt_, i);
  if (rc != SQLITE_OK) return conn_->last_error(rc);
  return {};
}
Status Statement::bind(int i, std::int64_t v) {
  int rc = sqlite3_bind_int64(stmt_, i, v);
  if (rc != SQLITE_OK) return conn_->last_error(rc);
  return {};
}
Status Statement::bind(int i, double v) {
  int rc = sqlite3_bind_double(stmt_, i, v);
  if (rc != SQLITE_OK) return conn_->last_error(rc);
  return {};
}
Status Statement::bind(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer need not
  // last until the step.
  int rc = sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return conn_->last_error(rc);
  return {};
}
Status Statement::bind_blob(int i, const void* data, std::size_t size) {
  // A null pointer would bind NULL, so an empty blob passes a non-null pointer to stay a
  // zero-length blob.
  int rc = sqlite3_bind_blob64(stmt_, i, size ? data : "", size, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return conn_->last_error(rc);
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is taken before the reset, while the handle still describes the failed step.
  AppError e = conn_->last_error(rc);
  sqlite3_reset(stmt_);
  return e;
}

Result<std::int64_t> Statement::execute() {
  for (;;) {
    CV_TRY(has_row, step());
    if (!has_row) break;
  }
  // Read after the last step, as SQLite sets the count when the statement completes.
  return conn_->changes();
}

// --- Connection --------------------------------------------------------------

Result<Connection> Connection::open(const std::string& path, int flags) {
  // c_str() would end at the NUL and SQLite would open a different, shorter path.
  if (path.find('\0') != std::string::npos) return error_from_text("path contains a NUL character");
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    AppError e = error_from_sqlite(db, rc);
    // SQLite usually returns a handle even when opening fails. It must be closed, but only after
    // its message has been read.
    sqlite3_close_v2(db);
    return e;
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

// Statements hold the address of their Connection, so those prepared earlier still point at the
// emptied source object.
Connection::Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)) {}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::clear_cache() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
}

// Cached statements are finalized first. Any still lent out keep the SQLite handle alive under
// sqlite3_close_v2 until they are finalized too. A second call does nothing.
void Connection::close() {
  if (!db_) return;
  clear_cache();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (!db_) return error_from_text("connection is closed");
  // The match is on exact text. A hit leaves the cache while in use, so two live Statements with
  // the same SQL never share one sqlite3_stmt; the second is compiled anew.
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->first == sql) {
      sqlite3_stmt* stmt = it->second;
      // The text is moved out before erase destroys the list node.
      std::string text = std::move(it->first);
      cache_.erase(it);
      return Statement(this, stmt, std::move(text));
    }
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) return last_error(rc);
  // Text holding only white space or comments compiles without error but yields no statement.
  if (!stmt) return error_from_text("empty statement");
  // A second statement after the first would be ignored silently by SQLite;
  // refuse it so one call never hides another. Only white space, semicolons
  // and comments may follow.
  const char* end = sql.data() + sql.size();
  for (const char* p = tail; p && p < end; ++p) {
    if (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r' || *p == ';') continue;
    if (*p == '-' && p + 1 < end && p[1] == '-') {
      while (p < end && *p != '\n') ++p;
      continue;
    }
    if (*p == '/' && p + 1 < end && p[1] == '*') {
      std::string_view rest(p + 2, static_cast<std::size_t>(end - p - 2));
      std::size_t close = rest.find("*/");
      // An unclosed block comment runs to the end of the text, so nothing can follow it.
      if (close == std::string_view::npos) break;
      p += 2 + close + 1;
      continue;
    }
    // No Statement owns stmt yet, so it is finalized by hand.
    sqlite3_finalize(stmt);
    return error_from_text("Multiple statements provided");
  }
  return Statement(this, stmt, std::string(sql));
}

void Connection::give_back(std::string sql, sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  // A reset keeps the bindings, so without this the next user could run with old parameter values.
  sqlite3_clear_bindings(stmt);
  cache_.emplace_front(std::move(sql), stmt);
  // The newest entry sits in front, so a seventeenth one pushes out the statement that was
  // returned longest ago.
  while (cache_.size() > kStatementCacheSize) {
    sqlite3_finalize(cache_.back().second);
    cache_.pop_back();
  }
}

// Execution stops at the first statement that fails; earlier ones keep their effect unless the
// batch runs in a transaction.
Status Connection::execute_batch(std::string_view sql) {
  if (!db_) return error_from_text("connection is closed");
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    AppError e = app_error_db(err ? err : sqlite3_errstr(rc));
    sqlite3_free(err);
    return e;
  }
  return {};
}

}  // namespace corvane::db
